#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "widgets/PanelSelectableTextView.h"
#include "capture/result-panel/ResultPanel.h"

namespace {

// The close button's corner of the text: the lines beside it stop this short.
constexpr int kExclusionWidthPoints = 36;
constexpr int kExclusionHeightPoints = 18;

// A paragraph of one-letter words: every full line ends within one word of the right edge,
// so a line that stops 36 points short shows in its natural width.
QString letters(int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QString(QChar('a' + i % 3));
    return words.join(' ');
}

// The text view as the panel draws it, on a transparent image.
QImage drawnText(PanelSelectableTextView* view)
{
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view->viewport()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool anythingDrawnIn(const QImage& image, const QRect& rect)
{
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

// A shown panel with `text`, laid out as the user sees it.
void showText(ResultPanel& panel, const QString& text)
{
    panel.update(text, QStringLiteral("status"), true);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, TestSupport::kPatientWaitMs));
}

}  // namespace

TEST(ResultPanelTextTest, OnlyTheLinesBesideTheCloseButtonStopShort)
{
    ResultPanel panel([] {});
    showText(panel, letters(150) + "\n" + letters(60));
    PanelSelectableTextView* view = panel.textView();
    ASSERT_EQ(view->geometry().top(), 22) << "the text must fit without scrolling";
    const int width = view->viewport()->width();
    ASSERT_EQ(width, int(ResultPanel::kWidthPoints) - 32);

    const QTextLayout* first = view->document()->firstBlock().layout();
    ASSERT_GE(first->lineCount(), 3);
    EXPECT_EQ(first->lineAt(0).width(), width - kExclusionWidthPoints);
    EXPECT_LE(first->lineAt(0).naturalTextWidth(), width - kExclusionWidthPoints);
    EXPECT_GE(first->position().y() + first->lineAt(1).y(), kExclusionHeightPoints);
    for (int i = 1; i < first->lineCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(first->lineAt(i).width(), width);
    }
    // The second line takes the room the first one left beside the button.
    EXPECT_GT(first->lineAt(1).naturalTextWidth(), width - kExclusionWidthPoints);
    EXPECT_EQ(view->document()->lastBlock().layout()->lineAt(0).width(), width);

    // What is drawn: nothing under the close button, and the second line reaching past its edge.
    const QImage image = drawnText(view);
    EXPECT_FALSE(
        anythingDrawnIn(image, QRect(width - kExclusionWidthPoints, 0, kExclusionWidthPoints, kExclusionHeightPoints)));
    const QRectF second = first->lineAt(1).rect().translated(first->position());
    EXPECT_TRUE(anythingDrawnIn(image,
        QRectF(width - kExclusionWidthPoints, second.top(), kExclusionWidthPoints, second.height()).toAlignedRect()));

    // The height the panel measured is the height drawn: the view holds the text exactly.
    EXPECT_EQ(view->height(), int(std::ceil(view->document()->documentLayout()->documentSize().height())));
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
}

TEST(ResultPanelTextTest, ScrollingTextIsBelowTheCloseButtonAndRunsTheFullWidth)
{
    ResultPanel panel([] {});
    showText(panel, letters(4000));
    PanelSelectableTextView* view = panel.textView();
    ASSERT_EQ(view->geometry().top(), 44);
    const QTextLayout* first = view->document()->firstBlock().layout();
    ASSERT_GE(first->lineCount(), 2);
    EXPECT_EQ(first->lineAt(0).width(), view->viewport()->width());
    EXPECT_EQ(first->lineAt(1).width(), view->viewport()->width());
    EXPECT_GT(first->lineAt(0).naturalTextWidth(), view->viewport()->width() - kExclusionWidthPoints);
}

TEST(ResultPanelTextTest, TheDocumentAndEveryCopyHoldExactlyTheUsersText)
{
    ResultPanel panel([] {});
    const QString text = letters(150) + "\n\n" + letters(20) + "\n";
    showText(panel, text);
    PanelSelectableTextView* view = panel.textView();
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_EQ(view->document()->characterCount(), text.size() + 1);
    EXPECT_EQ(panel.copyText(), text);
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view)) {
        ASSERT_NE(accessible->textInterface(), nullptr);
        EXPECT_EQ(accessible->textInterface()->text(0, accessible->textInterface()->characterCount()), text);
    }

    QClipboard* clipboard = QApplication::clipboard();
    view->setFocus();
    clipboard->clear();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), text);
    clipboard->clear();
    view->selectAll();
    view->copy();
    EXPECT_EQ(clipboard->text(), text);

    // A click at the left of a line, the short first one's too, lands on the line's first letter.
    const QTextLayout* first = view->document()->firstBlock().layout();
    for (int i = 0; i < first->lineCount(); ++i) {
        SCOPED_TRACE(i);
        const QTextLine line = first->lineAt(i);
        const QPointF left = first->position() + QPointF(1, line.y() + line.height() / 2);
        EXPECT_EQ(view->cursorForPosition(left.toPoint()).position(), line.textStart());
    }
}
