// Where the result panel goes and how it keeps its place and its reading position while text
// arrives.
#include <QGuiApplication>
#include <QRectF>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "capture-core/PanelLayout.h"
#include "capture-core/Selection.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/result-panel/ResultPanel.h"
#include "platform/ScreenCoordinates.h"

using CaptureCore::PanelLayout;
using CaptureCore::Rect;
using CaptureCore::Size;

namespace {

Rect screenArea()
{
    return ScreenCoordinates::current().visibleFrame(QGuiApplication::primaryScreen());
}

QString lines(int count, const QString& word = QStringLiteral("line"))
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1 %2\n").arg(word).arg(i);
    return text;
}

// The toolbar as a capture places it for the selection.
Rect toolbarFor(const Rect& selection)
{
    return PanelLayout::toolbar(selection, Size {464, 36}, screenArea());
}

bool near(const Rect& a, const Rect& b)
{
    return std::abs(a.minX() - b.minX()) <= 1 && std::abs(a.minY() - b.minY()) <= 1
        && std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
}

std::string describe(const Rect& r)
{
    return QStringLiteral("(%1, %2, %3 × %4)").arg(r.minX()).arg(r.minY()).arg(r.width()).arg(r.height()).toStdString();
}

}  // namespace

TEST(ResultPanelPlacementTest, APresentedPanelStandsWherePanelLayoutPutsIt)
{
    const Rect area = screenArea();
    ASSERT_GE(area.width(), 700);
    ASSERT_GE(area.height(), 500);
    struct Case {
        const char* what;
        Rect selection;
        int textLines;
        bool clearOfSelection;  // the placement leaves the selection (and its handles) free
    };
    const Case cases[] = {
        {"room on the right", Rect(area.minX() + 40, area.minY() + 200, 200, 150), 3, true},
        {"room on the left only", Rect(area.maxX() - 260, area.minY() + 150, 200, 300), 3, true},
        // The toolbar under the selection reaches into the left-hand candidate, which is too
        // short to squeeze, and there is no room below or above: the placement's last resort
        // at the screen's right edge, above the toolbar, lies over the selection.
        {"no free side: the right edge above the toolbar", Rect(area.maxX() - 260, area.minY() + 200, 200, 150), 3,
            false},
        {"a wide selection near the top, room below", Rect(area.minX() + 20, area.maxY() - 200, area.width() - 40, 190),
            3, true},
        {"a wide selection near the top, long text", Rect(area.minX() + 20, area.maxY() - 200, area.width() - 40, 190),
            60, true},
        {"a wide selection near the bottom", Rect(area.minX() + 20, area.minY() + 10, area.width() - 40, 190), 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultPanel panel([] {});
        panel.prepareForNewResult();
        panel.update(lines(c.textLines), QStringLiteral("status"), true);
        const Rect toolbar = toolbarFor(c.selection);
        const QSize wanted = panel.size();
        panel.present(c.selection, area, toolbar);
        const Rect frame = panel.modelFrame();

        Rect expected = PanelLayout::result(
            c.selection, Size {double(wanted.width()), double(wanted.height())}, area, toolbar);
        if (panel.presentationHeightLimit())
            expected = PanelLayout::result(
                c.selection, Size {double(wanted.width()), *panel.presentationHeightLimit()}, area, toolbar);
        EXPECT_TRUE(
            near(Rect(frame.minX(), frame.maxY() - expected.height(), expected.width(), expected.height()), expected)
            || near(frame, expected))
            << "panel " << describe(frame) << ", placement " << describe(expected);
        EXPECT_FALSE(frame.intersects(toolbar)) << describe(frame) << " over the toolbar " << describe(toolbar);
        EXPECT_TRUE(area.insetBy(8, 8).insetBy(-1, -1).contains(frame)) << describe(frame);
        if (c.clearOfSelection) {
            // The selection's edges with their handles (each grown by 4 points).
            const Rect grabbed = c.selection.insetBy(-8, -8);
            EXPECT_FALSE(frame.intersects(grabbed))
                << describe(frame) << " over the selection " << describe(c.selection);
        }
    }
}

// A panel placed above or beside the selection keeps its top edge while its text grows: the
// growth must not carry it down over the selection (and its handles) or the toolbar.
TEST(ResultPanelPlacementTest, GrowingTextNeverCarriesThePanelOverTheSelection)
{
    const Rect area = screenArea();
    struct Case {
        const char* what;
        Rect selection;
    };
    const Case cases[] = {
        {"a wide selection near the bottom: the panel starts above it",
            Rect(area.minX() + 20, area.minY() + 60, area.width() - 40, 200)},
        {"a selection with room on the right", Rect(area.minX() + 40, area.minY() + 200, 200, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultPanel panel([] {});
        panel.prepareForNewResult();
        panel.update(QStringLiteral("正在识别文字…"), QStringLiteral("status"), false);
        const Rect toolbar = toolbarFor(c.selection);
        panel.present(c.selection, area, toolbar);
        ASSERT_FALSE(panel.modelFrame().intersects(c.selection)) << describe(panel.modelFrame());
        for (int count : {2, 4, 8}) {
            panel.update(lines(count), QStringLiteral("status"), true);
            const Rect frame = panel.modelFrame();
            EXPECT_FALSE(frame.intersects(c.selection))
                << count << " lines: " << describe(frame) << " over " << describe(c.selection);
            EXPECT_FALSE(frame.intersects(toolbar)) << count << " lines: " << describe(frame);
        }
    }
}

// Once the user has moved the panel, it stays where it was put: later text only makes it
// grow from its top edge, inside the screen, even over the toolbar.
TEST(ResultPanelPlacementTest, AUserMovedPanelStaysWhereItWasPut)
{
    const Rect area = screenArea();
    const Rect selection(area.minX() + 40, area.minY() + 200, 200, 150);
    const Rect toolbar = toolbarFor(selection);
    ResultPanel panel([] {});
    panel.prepareForNewResult();
    panel.update(QStringLiteral("short"), QStringLiteral("status"), true);
    panel.present(selection, area, toolbar);

    // Dragged 30 points left and down so far that, grown, it lies over the toolbar.
    const QRectF toolbarQt = ScreenCoordinates::current().toQt(toolbar);
    const QPoint dragged(panel.x() - 30, int(toolbarQt.top()) - 112);
    ASSERT_GT(dragged.y(), 8);
    panel.move(dragged);
    panel.update(lines(4), QStringLiteral("status"), true);
    EXPECT_TRUE(panel.hasUserMoved());
    EXPECT_EQ(panel.pos(), dragged);
    ASSERT_TRUE(panel.modelFrame().intersects(toolbar)) << "the test wants the panel over the toolbar";
    EXPECT_FALSE(panel.presentationHeightLimit().has_value());
    panel.update(lines(6), QStringLiteral("status"), true);
    EXPECT_EQ(panel.pos(), dragged) << "the top edge stays put";
}

// When the space beside the selection is short, placement learns a height limit and the text
// scrolls inside the shorter panel.
TEST(ResultPanelPlacementTest, AShortSpaceTeachesAHeightLimitAndTheTextScrolls)
{
    const Rect area = screenArea();
    // Tall enough to be placed beside, but only 200 points of room above the toolbar.
    const Rect selection(area.minX() + 40, area.maxY() - 8 - 250, 200, 250);
    Rect toolbar = toolbarFor(selection);
    ResultPanel panel([] {});
    panel.prepareForNewResult();
    panel.update(lines(80), QStringLiteral("status"), true);
    ASSERT_GT(panel.height(), 300);
    panel.present(selection, area, toolbar);
    ASSERT_TRUE(panel.presentationHeightLimit().has_value());
    const Rect frame = panel.modelFrame();
    EXPECT_LE(frame.height(), *panel.presentationHeightLimit() + 0.5);
    EXPECT_LT(*panel.presentationHeightLimit(), ResultPanel::kDefaultHeightLimitPoints);
    EXPECT_FALSE(frame.intersects(toolbar));
    EXPECT_GT(panel.textView()->verticalScrollBar()->maximum(), 0) << "the text scrolls";
    EXPECT_EQ(panel.textView()->geometry().top(), 44);
}

// While text streams in, the reader keeps their place: a text that extends the shown one is
// appended, the view follows the end only when the reader is at the bottom with nothing
// selected, and a new result starts at the top.
TEST(ResultPanelPlacementTest, StreamingAppendsAndKeepsTheReadingPosition)
{
    ResultPanel panel([] {});
    panel.prepareForNewResult();
    panel.show();
    QTextDocument* document = panel.textView()->document();
    QList<std::tuple<int, int, int>> changes;
    QObject::connect(document, &QTextDocument::contentsChange, [&](int position, int removed, int added) {
        changes.append({position, removed, added});
    });

    panel.update(QStringLiteral("ab"), QStringLiteral("s"), false);
    changes.clear();
    panel.update(QStringLiteral("abc"), QStringLiteral("s"), false);
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.first(), std::make_tuple(2, 0, 1)) << "only the new remainder is inserted";
    changes.clear();
    panel.update(QStringLiteral("abd"), QStringLiteral("s"), false);
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(std::get<0>(changes.first()), 0) << "a text that does not extend the shown one replaces it";

    // A long text: the reader scrolls into the middle; more text keeps them there.
    QString text = lines(120);
    panel.update(text, QStringLiteral("s"), true);
    QScrollBar* bar = panel.textView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    text += lines(20, QStringLiteral("more"));
    panel.update(text, QStringLiteral("s"), true);
    EXPECT_EQ(bar->value(), middle);

    // At the bottom with nothing selected, the view follows the end.
    bar->setValue(bar->maximum());
    const int oldMaximum = bar->maximum();
    text += lines(20, QStringLiteral("tail"));
    panel.update(text, QStringLiteral("s"), true);
    EXPECT_GT(bar->maximum(), oldMaximum);
    EXPECT_EQ(bar->value(), bar->maximum());

    // At the bottom with a selection, the view stays and the selection is kept.
    QTextCursor cursor(document);
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    panel.textView()->setTextCursor(cursor);
    bar->setValue(bar->maximum());
    const int kept = bar->value();
    text += lines(20, QStringLiteral("end"));
    panel.update(text, QStringLiteral("s"), true);
    EXPECT_EQ(bar->value(), kept);
    EXPECT_EQ(panel.textView()->textCursor().selectionStart(), 5);
    EXPECT_EQ(panel.textView()->textCursor().selectionEnd(), 9);

    // A new result starts at the top.
    panel.prepareForNewResult();
    panel.update(lines(150, QStringLiteral("new")), QStringLiteral("s"), true);
    EXPECT_EQ(bar->value(), 0);
}
