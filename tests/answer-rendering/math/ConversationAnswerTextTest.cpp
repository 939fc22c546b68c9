// Answer text: formulas become images carrying their source, everything that cannot be an
// image shows its source, and copying gives the sources back.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMathTextObject.h"

namespace {

using namespace ConversationAnswerText;

// The object replacement character, U+FFFC, which stands in the string where an image goes. The
// tests count and locate formulas by it.
constexpr QChar kObject(0xFFFC);

// Copies out the runs that hold a formula image, in text order. The result counts runs, not
// formulas: two equal formulas side by side, as in "$x$$x$", share a run and come back as one
// element.
std::vector<TextRun> formulaRuns(const AttributedText& text)
{
    std::vector<TextRun> runs;
    for (const TextRun& run : text.runs()) {
        if (run.attributes.attachment)
            runs.push_back(run);
    }
    return runs;
}

int objectCount(const AttributedText& text)
{
    // Counts characters, so two formulas merged into one run still count as two, unlike in
    // formulaRuns.
    return static_cast<int>(text.string().count(kObject));
}

TEST(ConversationAnswerTextTest, FormulaBecomesAnImageCarryingItsSource)
{
    const QString answer = QStringLiteral("The area is $\\pi r^2$.");
    const AttributedText text = makeAnswerText(answer);
    EXPECT_EQ(text.string(), QStringLiteral("The area is ") + kObject + QStringLiteral("."));
    const std::vector<TextRun> runs = formulaRuns(text);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].attributes.mathSource, QStringLiteral("$\\pi r^2$"));
    EXPECT_EQ(runs[0].attributes.toolTip, QStringLiteral("$\\pi r^2$"));
    EXPECT_EQ(runs[0].attributes.attachment->latex(), QStringLiteral("\\pi r^2"));
    EXPECT_FALSE(runs[0].attributes.attachment->display());
    // No other run carries the attribute.
    for (const TextRun& run : text.runs())
        EXPECT_EQ(run.attributes.mathSource.has_value(), run.attributes.attachment.has_value());
    // The way back: the object character gives way to the source with its dollar signs, so the
    // copied text equals the answer as it was typed.
    EXPECT_EQ(plainTextWithMathSources(text), answer);
    // The attribute's name is fixed here as a literal, so changing the constant's value fails the
    // test.
    EXPECT_EQ(QString::fromLatin1(kMathSourceAttribute), QStringLiteral("VantorelMathSource"));
}

TEST(ConversationAnswerTextTest, WhatCannotBeAnImageShowsItsSource)
{
    struct Case {
        const char* answer;
        const char* shown;
    };
    const Case cases[] = {
        // The typesetter's error: the source, in the surrounding style.
        {"Try $\\nosuchcommand x$ now", "Try $\\nosuchcommand x$ now"},
        // Still streaming: the unclosed display formula is the rest of the answer.
        {"Sum: $$\\sum_{k=1}^n", "Sum: $$\\sum_{k=1}^n"},
        // Code spans and fences pass through; an indented code block shows its token's source.
        {"Use `$x$` here", "Use $x$ here"},
        {"    code $y$", "code $y$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const AttributedText text = makeAnswerText(QString::fromUtf8(c.answer));
        // Containment is enough: a row does not fix what line ends or spacing the block's
        // rendering puts around the shown text.
        EXPECT_TRUE(text.string().contains(QString::fromUtf8(c.shown))) << text.string().toStdString();
        EXPECT_EQ(objectCount(text), 0);
        for (const TextRun& run : text.runs()) {
            EXPECT_FALSE(run.attributes.mathSource.has_value());
            EXPECT_FALSE(run.attributes.toolTip.has_value());
        }
    }
    // Once the closing "$$" arrives the image shows.
    EXPECT_EQ(objectCount(makeAnswerText(QStringLiteral("Sum: $$\\sum_{k=1}^n$$"))), 1);
}

TEST(ConversationAnswerTextTest, OnlyTheFirst128FormulasBecomeImages)
{
    QString answer;
    // Two formulas more than the limit: x_0 to x_127 become images, x_128 and x_129 stay as
    // source. The space after each keeps neighbouring formulas apart.
    for (int i = 0; i < 130; ++i)
        answer += QStringLiteral("$x_{%1}$ ").arg(i);
    const AttributedText text = makeAnswerText(answer);
    EXPECT_EQ(objectCount(text), kMaximumImages);
    EXPECT_TRUE(text.string().trimmed().endsWith(QStringLiteral("$x_{128}$ $x_{129}$")));
    // Images and formulas left as text copy back alike, so passing the image limit loses nothing.
    // Trimming takes off the space after the last formula.
    EXPECT_EQ(plainTextWithMathSources(text).trimmed(), answer.trimmed());
}

TEST(ConversationAnswerTextTest, DisplayFormulasGetTheirParagraphSpacing)
{
    // The display formula stands in a paragraph of its own, so its spacing touches no other text,
    // while the inline one shares its line with words.
    const AttributedText text = makeAnswerText(QStringLiteral("Before\n\n$$E = mc^2$$\n\nand $x$ inline."));
    const std::vector<TextRun> runs = formulaRuns(text);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].attributes.attachment->display());
    EXPECT_EQ(runs[0].attributes.paragraph.paragraphSpacingBefore, kDisplaySpacingBeforePoints);
    EXPECT_EQ(runs[0].attributes.paragraph.paragraphSpacing, kDisplaySpacingAfterPoints);
    // The inline one keeps the paragraph style of its text.
    const TextAttributes& around = text.runs().last().attributes;
    // The last run is the text after the inline formula. Just the paragraph part is compared,
    // because the formula's run also carries its image, source and tooltip.
    EXPECT_EQ(runs[1].attributes.paragraph, around.paragraph);
}

TEST(ConversationAnswerTextTest, AnswersOverTheLimitStayPlainText)
{
    // The marks show which way the answer went: rendering removes the asterisks and makes one
    // image, plain text keeps both as typed.
    const QString bold = QStringLiteral("**b** $x$ ");
    // The prefix has 10 characters, so the padding is the limit less 10 and the whole answer has
    // exactly the permitted length, which must still be rendered.
    QString exact = bold + QString(kMaximumMarkdownLength - bold.size(), u'a');
    ASSERT_EQ(exact.size(), kMaximumMarkdownLength);
    const AttributedText rendered = makeAnswerText(exact);
    EXPECT_FALSE(rendered.string().contains(QStringLiteral("**")));
    EXPECT_EQ(objectCount(rendered), 1);
    // One character more and nothing is rendered: the answer comes back whole, asterisks and
    // formula source included, in a single run with the plain attributes.
    const AttributedText plain = makeAnswerText(exact + u'a');
    EXPECT_EQ(plain.string(), exact + u'a');
    ASSERT_EQ(plain.runs().size(), 1);
    EXPECT_EQ(plain.runs().front().attributes, plainAnswerAttributes());
}

TEST(ConversationAnswerTextTest, AdjacentEqualFormulasShareOneRun)
{
    const AttributedText text = makeAnswerText(QStringLiteral("$x$$x$"));
    const std::vector<TextRun> runs = formulaRuns(text);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, QString(2, kObject));
    // The source is given back once per object character, not once per run; otherwise the shared
    // run would copy as a single "$x$".
    EXPECT_EQ(plainTextWithMathSources(text), QStringLiteral("$x$$x$"));
    // Text without formulas comes back unchanged.
    const AttributedText plain = makeAnswerText(QStringLiteral("No *maths* here"));
    EXPECT_EQ(plainTextWithMathSources(plain), plain.string());
}

TEST(ConversationAnswerTextTest, DocumentCopiesRestoreSources)
{
    const AttributedText text = makeAnswerText(QStringLiteral("The area is $\\pi r^2$.\n\nNext $$y$$ line"));
    const std::unique_ptr<QTextDocument> document = text.toDocument();
    QTextCursor all(document.get());
    all.select(QTextCursor::Document);
    EXPECT_TRUE(hasMathSource(all.selection()));
    // The blank line between the paragraphs copies as one line feed, since the document holds two
    // blocks. The formula inside the second line keeps its double dollars.
    EXPECT_EQ(plainTextWithMathSources(all.selection()), QStringLiteral("The area is $\\pi r^2$.\nNext $$y$$ line"));

    // Two separate pieces, one with a formula, joined by one line feed.
    QTextCursor first(document.get());
    first.setPosition(0);
    first.setPosition(4, QTextCursor::KeepAnchor);
    QTextCursor second(document.get());
    const int object = document->toPlainText().indexOf(kObject);
    // The object is at index 12, so this selects positions 9 to 14: "is ", the formula and the
    // full stop. The first cursor covers 0 to 4, "The ".
    second.setPosition(object - 3);
    second.setPosition(object + 2, QTextCursor::KeepAnchor);
    EXPECT_FALSE(hasMathSource(first.selection()));
    EXPECT_EQ(copyText({first.selection(), second.selection()}), QStringLiteral("The \nis $\\pi r^2$."));
}

TEST(ConversationAnswerTextTest, InlineObjectKeepsTheFormulaBaseline)
{
    const AttributedText text = makeAnswerText(QStringLiteral("x $\\frac{a}{b}$ y"));
    const std::vector<TextRun> runs = formulaRuns(text);
    ASSERT_EQ(runs.size(), 1u);
    const ConversationMathAttachment& attachment = *runs[0].attributes.attachment;
    const std::unique_ptr<QTextDocument> document = text.toDocument();
    document->setTextWidth(600);
    const QTextLayout* layout = document->begin().layout();
    // At a width of 600 everything fits on one line, so the metrics read below belong to the line
    // that holds the formula.
    ASSERT_EQ(layout->lineCount(), 1);
    const QTextLine line = layout->lineAt(0);
    // The line makes room for the formula above and below its baseline.
    const double ascent = attachment.bounds().height() + attachment.bounds().y();
    // The y of the bounds is the negated descent, so height plus y leaves the part above the
    // baseline: height 20 with y -6 gives 14. The 0.01 allows for rounding in the line metrics.
    EXPECT_GE(line.ascent() + 0.01, ascent);
    EXPECT_GE(line.descent() + 0.01, attachment.descent());
    EXPECT_GE(line.naturalTextWidth(), attachment.naturalSize().width());

    // A narrow document shrinks the formula to fit.
    document->setTextWidth(10);
    const QTextCharFormat format = [&] {
        QTextCursor cursor(document.get());
        // A cursor's charFormat describes the character before its position, so the cursor has to
        // stand one past the object.
        cursor.setPosition(document->toPlainText().indexOf(kObject) + 1);
        return cursor.charFormat();
    }();
    EXPECT_EQ(format.objectType(), ConversationMathTextObject::kObjectType);
}

}  // namespace
