// Copying from the answer text view gives formulas back as their sources and leaves text
// without formulas as the base view writes it; formulas are drawn on their baseline.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

#include "conversation-store/ConversationAnswerText.h"
#include "conversation-view/ConversationTextView.h"

namespace {

// A text colour in HTML (not a border's or a background's).
const QRegularExpression textColour(QStringLiteral("(^|[^-])color:"));

QTextDocument* documentOf(const QString& answer, QObject* parent)
{
    QTextDocument* document = ConversationAnswerText::makeAnswerText(answer).toDocument().release();
    document->setParent(parent);
    return document;
}

TEST(ConversationTextViewTest, CopyRestoresFormulaSources)
{
    ConversationTextView view;
    view.resize(500, 200);
    view.showDocument(documentOf(QStringLiteral("The area is $\\pi r^2$."), &view));
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("The area is $\\pi r^2$."));
    // Rich text the base wrote stays on the pasteboard beside the plain text.
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasHtml());
}

TEST(ConversationTextViewTest, CopyWithoutFormulasIsTheBaseCopy)
{
    ConversationTextView view;
    view.showDocument(documentOf(QStringLiteral("Plain **bold** text\n\nand more"), &view));
    view.selectAll();
    view.copy();
    const QString copied = QApplication::clipboard()->text();
    QTextEdit base;
    base.setDocument(documentOf(QStringLiteral("Plain **bold** text\n\nand more"), &base));
    base.selectAll();
    base.copy();
    EXPECT_EQ(copied, QApplication::clipboard()->text());
}

// Pasting into a rich-text editor takes the HTML or Markdown flavour: each must carry the
// formula's source where the image was, and none the panel's light text colour.
TEST(ConversationTextViewTest, RichFlavoursCarryFormulaSourcesAndNoPanelColours)
{
    const QString answer = QStringLiteral("**Area** is $\\pi r^2$ here.\n\n| a | b |\n|---|---|\n| $x^2$ | y |");
    ConversationTextView view;
    view.resize(500, 300);
    view.showDocument(documentOf(answer, &view));
    view.selectAll();
    view.copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasHtml());
    const QString html = data->html();
    EXPECT_TRUE(html.contains(QStringLiteral("$\\pi r^2$"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("$x^2$"))) << html.toStdString();
    EXPECT_FALSE(html.contains(textColour)) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("background"))) << html.toStdString();
    // Bold stays bold: only colours are left to the receiver.
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight"))) << html.toStdString();
    const QString markdown = QString::fromUtf8(data->data(QStringLiteral("text/markdown")));
    ASSERT_FALSE(markdown.isEmpty());
    EXPECT_FALSE(markdown.contains(QChar::ObjectReplacementCharacter));
    EXPECT_TRUE(markdown.contains(QStringLiteral("r^2$"))) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(QStringLiteral("$x^2$"))) << markdown.toStdString();
    EXPECT_FALSE(data->data(QStringLiteral("application/vnd.oasis.opendocument.text")).isEmpty());
    EXPECT_EQ(data->text().count(QChar::ObjectReplacementCharacter), 0);
}

// Text without formulas is rich-copied without colours too.
TEST(ConversationTextViewTest, RichCopyWithoutFormulasHasNoPanelColours)
{
    ConversationTextView view;
    view.showDocument(documentOf(QStringLiteral("Plain `code` text"), &view));
    view.selectAll();
    view.copy();
    const QString html = QApplication::clipboard()->mimeData()->html();
    EXPECT_TRUE(html.contains(QStringLiteral("Plain")));
    EXPECT_FALSE(html.contains(textColour)) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("background"))) << html.toStdString();
}

TEST(ConversationTextViewTest, FormulaInkSitsAroundTheTextBaseline)
{
    ConversationTextView view;
    view.resize(400, 120);
    QTextDocument* document = documentOf(QStringLiteral("x $\\frac{a}{b}$"), &view);
    view.showDocument(document);
    QImage image(400, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        document->drawContents(&painter);
    }
    // Ink rows of the formula (right of the "x") reach above and below the text's ink.
    int textTop = image.height();
    int textBottom = -1;
    int formulaTop = image.height();
    int formulaBottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 100)
                continue;
            int& top = x < 12 ? textTop : formulaTop;
            int& bottom = x < 12 ? textBottom : formulaBottom;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(textBottom, 0);
    ASSERT_GE(formulaBottom, 0);
    EXPECT_LT(formulaTop, textTop);
    EXPECT_GT(formulaBottom, textBottom);
}

}  // namespace
