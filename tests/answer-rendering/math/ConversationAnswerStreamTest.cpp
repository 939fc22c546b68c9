// A streamed answer with formulas: every update equals the whole answer rendered at once, and
// the finished blocks are kept from update to update even when a formula comes early.
#include <gtest/gtest.h>

#include "answer-rendering/ConversationAnswerStream.h"
#include "answer-rendering/ConversationAnswerText.h"

#include <QTextDocument>

namespace {

QString answerWithFormulas()
{
    QString answer = QStringLiteral("Let $x_0 = 1$ be the start.\n\n");
    for (int i = 1; i <= 8; ++i) {
        answer += QStringLiteral("Step %1 gives $x_{%1} = \\frac{x_{%2}}{2}$ and so on.\n\n").arg(i).arg(i - 1);
        if (i % 3 == 0)
            answer += QStringLiteral("$$\\sum_{k=0}^{%1} x_k = 2 - 2^{-%1}$$\n\n").arg(i);
        if (i == 4)
            answer += QStringLiteral("- a list with $y$\n- and `code $z$`\n\n```\n$not a formula$\n```\n\n");
    }
    return answer + QStringLiteral("Done: $\\lim_{n\\to\\infty} x_n = 0$.");
}

TEST(ConversationAnswerStreamTest, EveryUpdateEqualsTheWholeAnswerRendered)
{
    const QString answer = answerWithFormulas();
    ConversationAnswerStream stream;
    for (qsizetype length = 0; length <= answer.size(); length += 7) {
        const QString part = answer.left(length);
        stream.update(part);
        ASSERT_EQ(stream.attributedText(), ConversationAnswerText::makeAnswerText(part)) << part.toStdString();
    }
    stream.update(answer);
    EXPECT_EQ(stream.attributedText(), ConversationAnswerText::makeAnswerText(answer));
    EXPECT_EQ(ConversationAnswerText::plainTextWithMathSources(stream.attributedText()).count(u'$'),
        ConversationAnswerText::plainTextWithMathSources(ConversationAnswerText::makeAnswerText(answer)).count(u'$'));
}

int objects(const QString& text)
{
    return static_cast<int>(text.count(QChar(0xFFFC)));
}

TEST(ConversationAnswerStreamTest, KeepsItsDocumentEqualToTheWholeAnswerRendered)
{
    const QString answer = answerWithFormulas();
    ConversationAnswerStream stream;
    for (qsizetype length = 0; length <= answer.size() + 12; length += 13) {
        const QString part = answer.left(length);
        stream.update(part);
        const auto full = ConversationAnswerText::makeAnswerText(part).toDocument();
        ASSERT_EQ(stream.document().toHtml(), full->toHtml()) << part.toStdString();
        ASSERT_EQ(objects(stream.document().toPlainText()), objects(full->toPlainText()));
    }
}

TEST(ConversationAnswerStreamTest, ImageLimitCountsFormulasOfTheFinishedPart)
{
    QString answer;
    for (int i = 0; i < 132; ++i)
        answer += QStringLiteral("Line $z_{%1}$ here.\n\n").arg(i);
    ConversationAnswerStream stream;
    for (qsizetype length = 0; length <= answer.size() + 40; length += 41) {
        const QString part = answer.left(length);
        stream.update(part);
        ASSERT_EQ(stream.attributedText(), ConversationAnswerText::makeAnswerText(part)) << length;
    }
    EXPECT_EQ(objects(stream.attributedText().string()), ConversationAnswerText::kMaximumImages);
}

TEST(ConversationAnswerStreamTest, FinishedBlocksAreKeptAfterAnEarlyFormula)
{
    const QString answer = answerWithFormulas();
    ConversationAnswerStream stream;
    qsizetype finished = 0;
    int grew = 0;
    stream.update(answer.left(40));
    const quint64 generation = stream.markdown().generation();
    for (qsizetype length = 40; length <= answer.size(); length += 11) {
        stream.update(answer.left(length));
        // The kept rendering is never dropped: the tokens before the end stay the same text.
        EXPECT_EQ(stream.markdown().generation(), generation) << length;
        const qsizetype now = stream.markdown().finishedSourceLength();
        // Never starts afresh: what was finished stays finished.
        EXPECT_GE(now, finished) << length;
        grew += now > finished;
        finished = now;
    }
    EXPECT_GT(grew, 8);
    EXPECT_GT(finished, answer.size() / 2);
}

TEST(ConversationAnswerStreamTest, AnswerHoldingThePrefixStartsAfresh)
{
    ConversationAnswerStream stream;
    stream.update(QStringLiteral("First $a$ paragraph.\n\nSecond"));
    const QString prefix = stream.tokenPrefix();
    ASSERT_FALSE(prefix.isEmpty());
    // An answer holding the prefix's text (a token of formula 0 among them) never has it read
    // as a formula: the stream takes a new prefix.
    const QString quoted = prefix + QStringLiteral("0END then $b$");
    stream.update(quoted);
    EXPECT_NE(stream.tokenPrefix(), prefix);
    EXPECT_EQ(stream.attributedText(), ConversationAnswerText::makeAnswerText(quoted));
    EXPECT_EQ(stream.attributedText().string().count(QChar(0xFFFC)), 1);
    // Over the length limit: plain text, as the whole-answer rendering.
    const QString longAnswer = QString(ConversationAnswerText::kMaximumMarkdownLength + 1, u'x');
    stream.update(longAnswer);
    EXPECT_EQ(stream.attributedText(), ConversationAnswerText::makeAnswerText(longAnswer));
}

}  // namespace
