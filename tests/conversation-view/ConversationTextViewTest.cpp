// Copying from the answer text view gives formulas back as their sources and leaves text
// without formulas as the base view writes it; formulas are drawn on their baseline.
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

#include "answer-rendering/ConversationAnswerText.h"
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

// Reaches the view's copy data and the data its base would have written for the same selection.
class CopyProbe : public ConversationTextView {
public:
    std::unique_ptr<QMimeData> copied() const { return std::unique_ptr<QMimeData>(createMimeDataFromSelection()); }
    std::unique_ptr<QMimeData> baseCopied() const
    {
        return std::unique_ptr<QMimeData>(PanelSelectableTextView::createMimeDataFromSelection());
    }
};

TEST(ConversationTextViewTest, CopyRestoresFormulaSources)
{
    struct Case {
        const char* name;
        int from;  // selection start; -1 selects everything
        QString text;
    };
    const Case cases[] = {
        {"everything", -1, QStringLiteral("The area is $\\pi r^2$.")},
        {"from inside the text over the formula", 4, QStringLiteral("area is $\\pi r^2$.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyProbe view;
        view.resize(500, 200);
        view.showDocument(documentOf(QStringLiteral("The area is $\\pi r^2$."), &view));
        if (c.from < 0) {
            view.selectAll();
        } else {
            QTextCursor cursor(view.document());
            cursor.setPosition(c.from);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            view.setTextCursor(cursor);
        }
        const std::unique_ptr<QMimeData> base = view.baseCopied();
        ASSERT_TRUE(base);
        // The base writes the formula's image in place of its source.
        EXPECT_NE(base->text(), c.text);
        const std::unique_ptr<QMimeData> copied = view.copied();
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->text(), c.text);
        // Every format the base writes is there too, the rich ones with the formula's source
        // where the base has its image.
        ASSERT_TRUE(base->hasHtml());
        for (const QString& format : base->formats()) {
            SCOPED_TRACE(format.toStdString());
            EXPECT_TRUE(copied->hasFormat(format));
        }
        EXPECT_TRUE(copied->html().contains(QStringLiteral("\\pi r^2")));
        EXPECT_FALSE(base->html().contains(QStringLiteral("\\pi r^2")));
        // And the copy command puts it on the clipboard.
        view.copy();
        EXPECT_EQ(QApplication::clipboard()->text(), c.text);
        EXPECT_EQ(QApplication::clipboard()->mimeData()->html(), copied->html());
    }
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

// A paragraph too long for one block is shown as several; every flavour of a copy has it whole,
// with the formula inside it as its source.
TEST(ConversationTextViewTest, CopyJoinsALongParagraphShownAsSeveralBlocks)
{
    const QString word = QStringLiteral("abcdefghij").repeated(1'000);
    const QString prose = QStringLiteral("a few words ").repeated(800);
    struct Case {
        const char* name;
        QString answer;
        QString text;
    };
    const Case cases[] = {
        {"a long word", word + QStringLiteral("\n\nNext"), word + QStringLiteral("\nNext")},
        {"long prose with a formula", prose + QStringLiteral("$x^2$ ") + prose,
            prose + QStringLiteral("$x^2$ ") + prose.chopped(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyProbe view;
        QTextDocument* document = documentOf(c.answer, &view);
        ASSERT_GT(document->blockCount(), 3);
        view.showDocument(document);
        view.selectAll();
        const std::unique_ptr<QMimeData> copied = view.copied();
        EXPECT_EQ(copied->text(), c.text);
        QTextDocument pasted;
        pasted.setHtml(copied->html());
        EXPECT_EQ(pasted.toPlainText(), c.text);
    }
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
