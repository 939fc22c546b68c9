/*
 * Checks that tokenize replaces the formulas of an answer with tokens and leaves prices, code and
 * addresses as they are. A result holds the new text and a map from each token to its formula, so
 * putting a formula's latex or source back in place of its token shows what was recognised. The
 * last test grows answers one character at a time and compares a scan that resumes from earlier
 * state with a scan of the whole text.
 */
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "answer-rendering/ConversationMathTokenizer.h"

using ConversationMathTokenizer::Formula;
using ConversationMathTokenizer::tokenize;

namespace {

// The text with every token written back as «latex» so cases read plainly.
QString readable(const ConversationMathTokenizer::Result& result)
{
    QString text = result.text;
    // The keys are the tokens exactly as they stand in the text, so the order of the map does not
    // matter. A formula whose end has not come is marked with "…": "end $$x = 1" reads "end «x =
    // 1…»".
    for (auto it = result.formulas.begin(); it != result.formulas.end(); ++it)
        text.replace(it.key(), QStringLiteral("«") + it.value().latex + (it.value().complete ? "»" : "…»"));
    return text;
}

}  // namespace

TEST(ConversationMathTokenizerTest, FindsFormulasAndLeavesLookAlikesAlone)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // A dollar followed by a space opens nothing, and one after a space or before a digit closes
    // nothing, which keeps "$5 and $10" as text. Two backslashes are an escaped backslash, so the
    // bracket after them opens no formula. An open `\(` ends with its line, while `$$` runs across
    // lines. Four backticks are not closed by three, and a fence indented by four spaces is none.
    const Case cases[] = {
        {"Costs $5 and $10", "Costs $5 and $10"},
        {"$5/mo", "$5/mo"},
        {"$5/m", "$5/m"},
        {"$x$ and $y$", "«x» and «y»"},
        {"$ x$", "$ x$"},
        {"$x $", "$x $"},
        {"$x$5", "$x$5"},
        {"\\$x$", "\\$x$"},
        {"\\\\(a\\)", "\\\\(a\\)"},
        {"\\(a+b\\) and \\[c\\]", "«a+b» and «c»"},
        {"$$a\nb$$", "«a\nb»"},
        {"end $$x = 1", "end «x = 1…»"},
        {"\\(open\nnext $y$", "«open…»\nnext «y»"},
        {"`$x$` and $y$", "`$x$` and «y»"},
        {"```\n$x$\n```\n$y$", "```\n$x$\n```\n«y»"},
        {"~~~\n$x$\n~~~", "~~~\n$x$\n~~~"},
        {"````\n```\n$x$\n````\n$y$", "````\n```\n$x$\n````\n«y»"},
        {"    ```\n$x$", "    ```\n«x»"},
        // Two backticks open no fence (a code span needs its closing pair).
        {"``\n$x$ and $y$", "``\n«x» and «y»"},
        {"see https://example.com/?q=$x$&r=(1) now", "see https://example.com/?q=$x$&r=(1) now"},
        {"(https://example.com/a_(b)) $z$", "(https://example.com/a_(b)) «z»"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto result = tokenize(QString::fromUtf8(c.input));
        EXPECT_EQ(readable(result), QString::fromUtf8(c.expected)) << c.input;
    }
}

TEST(ConversationMathTokenizerTest, TokensAreNumberedInTextOrderUnderOnePrefix)
{
    const auto result = tokenize("$x$ and $$y$$");
    ASSERT_EQ(result.formulas.size(), 2);
    static const QRegularExpression prefix("^VANTORELMATH[0-9A-F]{32}TOKEN$");
    EXPECT_TRUE(prefix.match(result.tokenPrefix).hasMatch()) << result.tokenPrefix.toStdString();
    const QString first = ConversationMathTokenizer::token(result.tokenPrefix, 0);
    const QString second = ConversationMathTokenizer::token(result.tokenPrefix, 1);
    EXPECT_EQ(result.text, first + " and " + second);
    // The fields are the source with its delimiters, the latex without them, whether it is a
    // display formula, and whether it was closed.
    EXPECT_EQ(result.formulas.value(first), (Formula {"$x$", "x", false, true}));
    EXPECT_EQ(result.formulas.value(second), (Formula {"$$y$$", "y", true, true}));
    // Without a given prefix each call makes a new one, so results of two such calls cannot be
    // compared token by token.
    EXPECT_NE(tokenize("").tokenPrefix, result.tokenPrefix);
}

TEST(ConversationMathTokenizerTest, ManyUnmatchedDelimitersStayLinearAndKeepTheText)
{
    QString input;
    // Builds 120,000 characters in which many delimiters compete for a partner. No time is
    // asserted, so a slow scan would show only in how long the test runs.
    for (int i = 0; i < 20000; ++i)
        input += QStringLiteral("`` $a ");
    const auto result = tokenize(input);
    // Whatever the budget did, nothing of the answer is lost.
    QString back = result.text;
    // Puts back the source rather than the latex, because only the source includes the delimiters
    // needed to rebuild the input.
    for (auto it = result.formulas.begin(); it != result.formulas.end(); ++it)
        back.replace(it.key(), it.value().source);
    EXPECT_EQ(back, input);
}

TEST(ConversationMathTokenizerTest, AGrowingAnswerScannedFromItsResumptionEqualsAWholeScan)
{
    // Each answer grows a character at a time; where the end is decides how the start reads.
    struct Case {
        const char* name;
        QString answer;
    };
    // In the first case `$x$` reads as a formula until the second backtick arrives two lines later
    // and turns it into code. A resumed scan must therefore not settle a line that later text can
    // still change.
    const Case cases[] = {
        {"a code span closed lines later", QStringLiteral("a `b\nc $x$\nd` $y$\ne $z$\n")},
        {"a fence opened and closed", QStringLiteral("t $a$\n```\n$not$\n```\nthen $b$\n")},
        {"a display formula over lines", QStringLiteral("x\n$$\na + b\n= c\n$$\nand $d$\n")},
        {"a bracket formula over lines", QStringLiteral("x\n\\[\na\n\\]\n$e$ y\n")},
        {"dollar amounts and an address", QStringLiteral("costs $5\nhttps://a.b/$x$\n$6/mo and $f$\n")},
        {"escaped dollars", QStringLiteral("\\$a$ \\\\$b$\n\\\n$c$\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both scans share one prefix; with two, the tokens and so the texts would differ even
        // where the scans agree.
        const QString prefix = ConversationMathTokenizer::makeTokenPrefix();
        // Lives outside the loop because each call picks up from what the previous one recorded. A
        // new one per step would make every scan a whole one and test nothing.
        ConversationMathTokenizer::Resumption resumption;
        for (qsizetype length = 0; length <= c.answer.size(); ++length) {
            const QString part = c.answer.left(length);
            const ConversationMathTokenizer::Result whole = ConversationMathTokenizer::tokenize(part, prefix);
            const ConversationMathTokenizer::Result resumed = ConversationMathTokenizer::tokenize(
                part, prefix, resumption);
            ASSERT_EQ(resumed.text, whole.text) << "after " << length << " characters";
            ASSERT_EQ(resumed.formulas, whole.formulas) << "after " << length << " characters";
        }
        // The scan moved past the first lines.
        EXPECT_FALSE(resumption.scanned.isEmpty());
        // Text that does not continue the last is scanned whole.
        const QString other = QStringLiteral("other $g$\n");
        // The resumption still describes the finished answer here, so this fails if its old state
        // leaks into an unrelated text.
        EXPECT_EQ(ConversationMathTokenizer::tokenize(other, prefix, resumption).text,
            ConversationMathTokenizer::tokenize(other, prefix).text);
    }
}
