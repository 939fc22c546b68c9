/*
 * Exercises the options row on its own, with no session or toolbar behind it. The tests feed
 * AnnotationOptionsView a tool and a style through update() and read back its buttons, their
 * geometry, marks, tooltips and drawn pixels. Expectations are written in terms of the buttons'
 * object names. A change of tool builds a new row, so button lists are fetched again after one,
 * while a change of style alone keeps the same buttons. Clicks are observed through the view's
 * closures, which the tests fill in themselves.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "capture/annotations/AnnotationColor.h"
#include "capture/annotations/AnnotationTool.h"
#include "capture/toolbar/AnnotationControlButton.h"
#include "capture/toolbar/AnnotationOptionsView.h"
#include "platform/SymbolImage.h"
#include "shell/LocalizedText.h"

namespace {

std::vector<AnnotationControlButton*> rowButtons(const AnnotationOptionsView& view)
{
    return view.rowButtons();
}

QStringList identifiers(const std::vector<AnnotationControlButton*>& buttons)
{
    QStringList names;
    for (auto* button : buttons)
        names << button->objectName();
    return names;
}

// The order is part of the expectation: rows are compared as joined names, and tests that index
// colorButtons() rely on it, with 3 for blue and 5 for black.
const QStringList kColorIDs = {"annotation.color.red", "annotation.color.yellow", "annotation.color.green",
    "annotation.color.blue", "annotation.color.white", "annotation.color.black"};

// The defaults give a red style of width 3 and font size 18, so a test spells out just the values
// it varies. A tool of std::nullopt asks for no row.
void show(AnnotationOptionsView& view, std::optional<AnnotationTool> tool, double width = 3, double fontSize = 18,
    AnnotationColor color = AnnotationColor::red)
{
    view.update(tool, color, width, fontSize);
}

}  // namespace

// Checks names, order and geometry together, so moving a group, a gap or a button size shows up
// here as a changed right edge.
TEST(AnnotationOptionsViewTest, LaysOutEachToolsRow)
{
    struct Case {
        AnnotationTool tool;
        QStringList expected;
        // One past the last button's rightmost pixel, in row coordinates. It must equal
        // contentWidth() too, so no padding is counted after the last button.
        int rightEdge;
    };
    const QStringList rectVariants = {"annotation.variant.rectangle", "annotation.variant.ellipse"};
    const QStringList lineVariants = {"annotation.variant.arrow", "annotation.variant.line"};
    const QStringList penVariants = {"annotation.variant.pen", "annotation.variant.highlighter"};
    const QStringList privacyVariants = {"annotation.variant.mosaic", "annotation.variant.redact"};
    const QStringList widths = {"annotation.width.3", "annotation.width.5", "annotation.width.8"};
    const QStringList blocks = {"annotation.width.8", "annotation.width.14", "annotation.width.22"};
    const QStringList fonts = {"annotation.fontSize.14", "annotation.fontSize.18", "annotation.fontSize.24"};
    // The sums count a button together with the gap of 2 after it: two variants take 2 * 32 = 64,
    // six swatches 6 * 30 = 180 and three sizes 3 * 32 = 96. The row starts at 8, a separator adds
    // 12, and the gap after the last button comes off again. A full row is 8 + 64 + 12 + 180 + 12
    // + 96 - 2 = 370.
    const Case cases[] = {
        {AnnotationTool::rectangle, rectVariants + kColorIDs + widths, 370},
        {AnnotationTool::ellipse, rectVariants + kColorIDs + widths, 370},
        {AnnotationTool::arrow, lineVariants + kColorIDs + widths, 370},
        {AnnotationTool::line, lineVariants + kColorIDs + widths, 370},
        {AnnotationTool::pen, penVariants + kColorIDs + widths, 370},
        {AnnotationTool::highlighter, penVariants + kColorIDs, 8 + 64 + 12 + 180 - 2},
        {AnnotationTool::text, kColorIDs + fonts, 8 + 180 + 12 + 96 - 2},
        {AnnotationTool::mosaic, privacyVariants + blocks, 8 + 64 + 12 + 96 - 2},
        {AnnotationTool::redact, privacyVariants, 8 + 64 - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AnnotationTools::caseName(c.tool).toStdString());
        // A new view for each tool, so nothing from the previous case's row can be left in the
        // measurements.
        AnnotationOptionsView view;
        show(view, c.tool);
        const auto buttons = rowButtons(view);
        // Joined into one string so that a failure prints both rows in full, order included.
        EXPECT_EQ(identifiers(buttons).join(' ').toStdString(), c.expected.join(' ').toStdString());
        // front() and back() are undefined on an empty vector, so an empty row has to stop the
        // test here.
        ASSERT_FALSE(buttons.empty());
        EXPECT_EQ(view.frameInRow(buttons.front()).x(), AnnotationOptionsView::kRowStartXPoints);
        // QRect::right() is x + width - 1 by Qt's convention, hence the added 1.
        EXPECT_EQ(view.frameInRow(buttons.back()).right() + 1, c.rightEdge);
        EXPECT_EQ(view.contentWidth(), c.rightEdge);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const QRect frame = view.frameInRow(buttons[i]);
            EXPECT_EQ(frame.y(), 2);
            EXPECT_EQ(frame.height(), 28);
            const bool swatch = buttons[i]->objectName().startsWith("annotation.color.");
            EXPECT_EQ(frame.width(), swatch ? 28 : 30) << buttons[i]->objectName().toStdString();
            EXPECT_EQ(buttons[i]->toolTip(), buttons[i]->accessibleName());
            if (i > 0) {
                // A gap of 2 between buttons, 14 across a separator.
                const int gap = frame.x() - view.frameInRow(buttons[i - 1]).right() - 1;
                // The wider gap is the usual 2 plus the 12 of a separator. Either value passes at
                // any position; where the separators fall is pinned by the right edge and the
                // order of the names.
                EXPECT_TRUE(gap == 2 || gap == 14) << gap;
            }
        }
    }
}

// Block and font sizes are written on their buttons as numbers, while stroke widths carry no text
// and name their value in the tooltip. One view serves three tools in turn, so an index refers to
// the row of the latest show().
TEST(AnnotationOptionsViewTest, LabelsNumberButtonsAndNamesTheirValues)
{
    AnnotationOptionsView view;
    show(view, AnnotationTool::mosaic);
    ASSERT_EQ(view.widthButtons().size(), 3u);
    // The pairs hold the value first and its button second. The blocks are 8, 14 and 22, so index
    // 1 is 14.
    EXPECT_EQ(view.widthButtons()[1].first, 14);
    EXPECT_EQ(view.widthButtons()[1].second->text(), "14");
    EXPECT_TRUE(view.widthButtons()[1].second->isLabeled());
    // The expected text goes through the same lookup as the button's, so the check holds in
    // whichever language the lookup answers.
    EXPECT_EQ(view.widthButtons()[1].second->toolTip(), localizedText("像素块 %d 点", {qint64(14)}));

    show(view, AnnotationTool::text);
    ASSERT_EQ(view.fontButtons().size(), 3u);
    EXPECT_EQ(view.fontButtons()[2].second->text(), "24");
    EXPECT_EQ(view.fontButtons()[2].second->toolTip(), localizedText("字号 %d 点", {qint64(24)}));
    EXPECT_EQ(view.colorButtons()[3].second->toolTip(), localizedText("蓝色"));

    show(view, AnnotationTool::pen);
    EXPECT_FALSE(view.widthButtons()[0].second->isLabeled());
    EXPECT_TRUE(view.widthButtons()[0].second->text().isEmpty());
    EXPECT_EQ(view.widthButtons()[2].second->toolTip(), localizedText("线宽 %d 点", {qint64(8)}));
    EXPECT_EQ(view.variantButtons()[1].second->toolTip(), localizedText("高亮"));
    EXPECT_EQ(view.variantButtons()[1].second->symbolName(), "highlighter");
}

TEST(AnnotationOptionsViewTest, MarksTheStyleWithinAHundredth)
{
    struct Case {
        AnnotationTool tool;
        double width;
        double fontSize;
        AnnotationColor color;
        QString markedWidth;  // empty: none
        QString markedFont;
        // Empty for text, whose row has no variant buttons.
        QString markedVariant;
    };
    // Both a width and a font size are passed each time, but a row offers at most one of the two.
    // Text with width 3 must therefore mark no width, and a rectangle with font size 18 no font.
    const Case cases[] = {
        {AnnotationTool::rectangle, 5.004, 18, AnnotationColor::blue, "annotation.width.5", "",
            "annotation.variant.rectangle"},
        {AnnotationTool::rectangle, 5.02, 18, AnnotationColor::blue, "", "", "annotation.variant.rectangle"},
        {AnnotationTool::ellipse, 8, 18, AnnotationColor::blue, "annotation.width.8", "", "annotation.variant.ellipse"},
        {AnnotationTool::mosaic, 14, 18, AnnotationColor::blue, "annotation.width.14", "", "annotation.variant.mosaic"},
        {AnnotationTool::text, 3, 24.009, AnnotationColor::blue, "", "annotation.fontSize.24", ""},
        {AnnotationTool::text, 3, 17, AnnotationColor::blue, "", "", ""},
    };
    for (const Case& c : cases) {
        AnnotationOptionsView view;
        show(view, c.tool, c.width, c.fontSize, c.color);
        QStringList marked;
        for (auto* button : rowButtons(view)) {
            if (button->isSelected()) {
                marked << button->objectName();
                EXPECT_TRUE(button->isChecked());
            }
        }
        QStringList expected;
        // The cases all use blue, so blue is expected wherever the row has swatches. The mosaic
        // row has none, and there the colour adds nothing.
        if (!view.colorButtons().empty())
            expected << "annotation.color.blue";
        for (const QString& id : {c.markedVariant, c.markedWidth, c.markedFont}) {
            if (!id.isEmpty())
                expected << id;
        }
        // Marks are gathered in row order and expectations with the colour first, so both are
        // sorted and only the set of marked buttons is compared.
        std::sort(marked.begin(), marked.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(marked.join(' ').toStdString(), expected.join(' ').toStdString()) << c.width << " " << c.fontSize;
    }
}

TEST(AnnotationOptionsViewTest, RebuildsOnlyWhenTheToolChangesAndHidesWithoutOne)
{
    AnnotationOptionsView view;
    show(view, AnnotationTool::pen);
    EXPECT_FALSE(view.isHidden());
    // Kept for its address: if a change of style rebuilt the row, another button would stand in
    // this place.
    auto* firstSwatch = view.colorButtons().front().second;
    show(view, AnnotationTool::pen, 8, 18, AnnotationColor::green);
    EXPECT_EQ(view.colorButtons().front().second, firstSwatch) << "same tool: marks only";
    EXPECT_TRUE(view.widthButtons()[2].second->isSelected());
    EXPECT_FALSE(view.widthButtons()[0].second->isSelected());

    // Pen to highlighter keeps the colours, drops the widths; mosaic to redact drops the blocks.
    show(view, AnnotationTool::highlighter);
    EXPECT_EQ(view.colorButtons().size(), 6u);
    EXPECT_TRUE(view.widthButtons().empty());
    show(view, AnnotationTool::mosaic);
    EXPECT_EQ(view.widthButtons().size(), 3u);
    show(view, AnnotationTool::redact);
    EXPECT_TRUE(view.widthButtons().empty());

    show(view, std::nullopt);
    EXPECT_TRUE(view.isHidden());
    EXPECT_TRUE(rowButtons(view).empty());
    EXPECT_EQ(view.displayedTool(), std::nullopt);
    // Asking for no tool twice must be harmless: the row is already empty and has to stay hidden.
    show(view, std::nullopt);
    EXPECT_TRUE(view.isHidden());

    // A tool after none shows the row again.
    show(view, AnnotationTool::arrow);
    EXPECT_FALSE(view.isHidden());
    // Two variants, six colours and three widths make 11.
    EXPECT_EQ(rowButtons(view).size(), 11u);
}

TEST(AnnotationOptionsViewTest, ClicksReportTheirValuesThroughTheClosures)
{
    AnnotationOptionsView view;
    // 400 holds the rectangle's 370 wide row in full, so the buttons clicked below lie inside the
    // view.
    view.resize(400, 32);
    show(view, AnnotationTool::rectangle);
    view.show();

    // Nothing set: clicks do nothing.
    view.colorButtons()[2].second->click();
    view.widthButtons()[1].second->click();

    // One list for each closure, so a value sent through the wrong closure, or sent twice, fails
    // the comparisons below.
    std::vector<AnnotationTool> tools;
    std::vector<AnnotationColor> colors;
    std::vector<double> widths;
    std::vector<double> fontSizes;
    view.onSelectTool = [&](AnnotationTool tool) { tools.push_back(tool); };
    view.onColor = [&](AnnotationColor color) { colors.push_back(color); };
    view.onWidth = [&](double width) { widths.push_back(width); };
    view.onFontSize = [&](double size) { fontSizes.push_back(size); };

    // By position these are black, width 8 and ellipse.
    QTest::mouseClick(view.colorButtons()[5].second, Qt::LeftButton);
    QTest::mouseClick(view.widthButtons()[2].second, Qt::LeftButton);
    QTest::mouseClick(view.variantButtons()[1].second, Qt::LeftButton);
    EXPECT_EQ(colors, std::vector<AnnotationColor> {AnnotationColor::black});
    EXPECT_EQ(widths, std::vector<double> {8});
    EXPECT_EQ(tools, std::vector<AnnotationTool> {AnnotationTool::ellipse});
    // Marks come from update(), which the recording closure does not call. Whoever owns the view
    // answers a click with an update to move the mark.
    EXPECT_FALSE(view.variantButtons()[1].second->isSelected()) << "a click does not mark by itself";

    // Block sizes leave through onWidth just as stroke widths do. The first block is 8 as well,
    // which is why widths ends up holding 8 twice.
    show(view, AnnotationTool::mosaic);
    QTest::mouseClick(view.widthButtons()[0].second, Qt::LeftButton);
    show(view, AnnotationTool::text);
    QTest::mouseClick(view.fontButtons()[1].second, Qt::LeftButton);
    EXPECT_EQ(widths, (std::vector<double> {8, 8}));
    EXPECT_EQ(fontSizes, std::vector<double> {18});
}

// The closure replaces the row while the clicked button is still handling its mouse event, so the
// old buttons have to survive until that event has returned. Destroying them on the spot would
// leave the handler running in a dead object.
TEST(AnnotationOptionsViewTest, AVariantClickThatReplacesItsOwnRowIsSafe)
{
    AnnotationOptionsView view;
    view.resize(400, 32);
    view.show();
    show(view, AnnotationTool::pen);
    // As the toolbar does: the click selects the variant and the row is rebuilt at once.
    view.onSelectTool = [&](AnnotationTool tool) { show(view, tool); };
    QTest::mouseClick(view.variantButtons()[1].second, Qt::LeftButton);
    EXPECT_EQ(view.displayedTool(), AnnotationTool::highlighter);
    QTest::mouseClick(view.variantButtons()[0].second, Qt::LeftButton);
    EXPECT_EQ(view.displayedTool(), AnnotationTool::pen);
    // processEvents() can leave deferred deletions queued, so they are delivered explicitly.
    // Afterwards the old buttons are gone, and the current row must still have its 11.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rowButtons(view).size(), 11u);
}

// What the privacy and colour buttons show must read on the dark bar, and say what they draw.
TEST(AnnotationOptionsViewTest, TheSolidCoverIconIsBlackAndDarkSwatchesHaveALightRing)
{
    // Painted under the drawings so that transparent and half transparent pixels blend as they
    // would on a dark bar. Its gray value is 38, which the limits below are measured against.
    const QColor bar(38, 38, 42);

    // The redact tool fills black; its icon is a black block with a light outline.
    const QIcon icon = SymbolImage::icon(AnnotationTools::symbolName(AnnotationTool::redact), 18);
    QImage iconImage(48, 48, QImage::Format_ARGB32_Premultiplied);
    iconImage.fill(bar);
    {
        // The inner scope ends the painter before pixels are read from the image.
        QPainter painter(&iconImage);
        icon.paint(&painter, iconImage.rect());
    }
    // The bar itself is 38, so a value under 20 shows that the centre is really filled with black
    // and not merely left transparent.
    EXPECT_LT(qGray(iconImage.pixel(24, 24)), 20) << "the block's inside";
    // Goes down the middle column from the top to just above the centre and keeps the brightest
    // pixel, so the outline is found whatever margin the icon leaves around it.
    int outline = 0;
    for (int y = 0; y < 24; ++y)
        outline = std::max(outline, qGray(iconImage.pixel(24, y)));
    EXPECT_GT(outline, 180) << "the block's outline";

    struct Case {
        AnnotationColor color;
        // When false, the brightness near the edge is not checked and only the dot's middle
        // counts.
        bool lightRing;
    };
    const Case cases[] = {
        {AnnotationColor::black, true},
        {AnnotationColor::red, false},
        {AnnotationColor::blue, false},
        {AnnotationColor::white, false},
    };
    AnnotationOptionsView view;
    show(view, AnnotationTool::rectangle);
    for (const Case& c : cases) {
        const QString id = QStringLiteral("annotation.color.") + AnnotationColors::caseName(c.color);
        SCOPED_TRACE(id.toStdString());
        auto* swatch = view.findChild<AnnotationControlButton*>(id);
        ASSERT_NE(swatch, nullptr);
        QImage image(swatch->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(bar);
        // DrawChildren without the window background flag leaves the bar colour filled in above
        // visible behind the dot.
        swatch->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Across the dot's left edge on its middle row, ring included.
        const int y = image.height() / 2;
        // A swatch is 28 wide with its middle at 14, so columns 4 to 10 cross the dot's edge
        // without touching the centre pixel read below.
        int brightest = 0;
        for (int x = 4; x < 11; ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
        const QColor middle = image.pixelColor(image.width() / 2, y);
        EXPECT_EQ(middle.rgb(), AnnotationColors::platformColor(c.color).rgb());
        if (c.lightRing)
            EXPECT_GT(brightest, 150);
    }
}

// Colour dots and stroke samples draw their own content; the keyboard's ring is drawn over it.
TEST(AnnotationOptionsViewTest, SwatchesAndStrokeSamplesShowTheFocusRing)
{
    AnnotationOptionsView view;
    // The style is red with width 5, so the first swatch is a marked button and the first width,
    // 3, an unmarked one. The ring has to show on both.
    view.update(AnnotationTool::rectangle, AnnotationColor::red, 5, 18);
    ASSERT_FALSE(view.colorButtons().empty());
    ASSERT_FALSE(view.widthButtons().empty());
    for (AnnotationControlButton* button : {view.colorButtons().front().second, view.widthButtons().front().second}) {
        // Drawn on a transparent image, so the alpha of a pixel tells directly whether the button
        // painted there.
        QImage without(button->size(), QImage::Format_ARGB32_Premultiplied);
        without.fill(Qt::transparent);
        button->render(&without, QPoint(), QRegion(), QWidget::DrawChildren);
        button->setFocusRing(true);
        QImage with(button->size(), QImage::Format_ARGB32_Premultiplied);
        with.fill(Qt::transparent);
        button->render(&with, QPoint(), QRegion(), QWidget::DrawChildren);
        // One pixel in from the left edge at mid height. Without the ring the content leaves it
        // nearly clear, with alpha under 100; the ring must make it nearly solid, over 200.
        const QPoint edge(1, button->height() / 2);
        EXPECT_LT(qAlpha(without.pixel(edge)), 100) << button->objectName().toStdString();
        EXPECT_GT(qAlpha(with.pixel(edge)), 200) << button->objectName().toStdString();
    }
}
