#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>

#include <gtest/gtest.h>

#include "HostileAnswers.h"
#include "answer-rendering/AttributedText.h"
#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMathTextObject.h"
#include "answer-rendering/FormulaCache.h"
#include "answer-rendering/MathImageRenderer.h"
#include "answer-rendering/TextDocumentWriter.h"
#include "conversations/panel/ConversationTranscript.h"

namespace {

ConversationMessage message(ConversationMessageRole role, const QString& text, QUuid id = QUuid::createUuid())
{
    ConversationMessage m;
    m.id = id;
    m.role = role;
    m.text = text;
    return m;
}

// The document as text with each block's character formats' sizes, so that a difference in
// styling shows as well as one in text.
QString describe(const QTextDocument& document)
{
    QString result;
    QList<QTextTable*> tables;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (QTextTable* table = QTextCursor(block).currentTable()) {
            if (!tables.contains(table))
                tables.append(table);
            const QTextTableCell cell = table->cellAt(block.position());
            result += QStringLiteral("<table %1 %2,%3>").arg(tables.indexOf(table)).arg(cell.row()).arg(cell.column());
        }
        result += block.text();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            result += QStringLiteral("[%1 %2 %3 %4 %5 %6]")
                          .arg(format.font().pixelSize())
                          .arg(format.fontWeight())
                          .arg(format.fontItalic())
                          .arg(format.foreground().color().name())
                          .arg(format.objectType())
                          .arg(format.property(ConversationMathTextObject::kMathSourceProperty).toString());
        }
        const QTextBlockFormat paragraph = block.blockFormat();
        result += QStringLiteral("{%1 %2}\n").arg(paragraph.topMargin()).arg(paragraph.bottomMargin());
    }
    return result;
}

// The formula images of `document`, by source, in text order.
QStringList formulaImages(const QTextDocument& document)
{
    QStringList sources;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() == ConversationMathTextObject::kObjectType
                && format.property(ConversationMathTextObject::kAttachmentProperty).isValid())
                sources.append(format.property(ConversationMathTextObject::kMathSourceProperty).toString());
        }
    }
    return sources;
}

const QString kAnswer = QStringLiteral(
    "Opening hours differ:\n\n"
    "| Day | Opens | Closes |\n|---|---|---|\n| Saturday | 9 | 17 |\n| Sunday | 10 | 14 |\n\n"
    "- Saturday is **longer**\n- Sunday is shorter\n\n"
    "So the answer is *Saturday*, by $17 - 9 = 8$ hours against 4.\n\n"
    "```\ncode block\n```\n\nDone.");

}  // namespace

TEST(ConversationTranscriptTest, AStreamedAnswerEndsAsTheWholeRenderingWouldAtEveryStep)
{
    const QUuid answerID = QUuid::createUuid();
    const ConversationMessage question = message(ConversationMessageRole::user, QStringLiteral("Which day?"));
    const ConversationMessage first = message(
        ConversationMessageRole::assistant, QStringLiteral("An **earlier** answer."));
    ConversationTranscript transcript;
    for (qsizetype length = 1; length <= kAnswer.size(); length += 3) {
        const QList<ConversationMessage> messages {
            first, question, message(ConversationMessageRole::assistant, kAnswer.left(length), answerID)};
        ASSERT_TRUE(transcript.update(messages));
        const std::unique_ptr<QTextDocument> whole = ConversationTranscript::transcriptText(messages).toDocument();
        ASSERT_EQ(describe(*transcript.document()), describe(*whole)) << "after " << length << " characters";
    }
}

TEST(ConversationTranscriptTest, AStreamedAnswerShowsItsFormulasAsImagesAndEqualsTheAnswerTextAtEveryStep)
{
    const QString answer = QStringLiteral("The square $x^2$ grows, and so does the sum\n\n"
                                          "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$\n\n"
                                          "which for $n = 3$ gives **6**.");
    const ConversationMessage question = message(ConversationMessageRole::user, QStringLiteral("Why?"));
    // A character at a time, and in pieces that add a formula and the text around it at once.
    for (const qsizetype step : {1, 4, 9}) {
        SCOPED_TRACE(step);
        const QUuid answerID = QUuid::createUuid();
        ConversationTranscript transcript;
        ConversationAnswerStream stream;
        for (qsizetype length = std::min(step, answer.size());; length = std::min(length + step, answer.size())) {
            const QString part = answer.left(length);
            const AttributedText whole = ConversationAnswerText::makeAnswerText(part);
            stream.update(part);
            ASSERT_EQ(stream.attributedText(), whole) << "after " << length << " characters";
            ASSERT_TRUE(transcript.update({question, message(ConversationMessageRole::assistant, part, answerID)}));
            AttributedText expected = ConversationTranscript::renderQuestion(question.text);
            expected.append(ConversationTranscript::gap());
            expected.append(whole);
            ASSERT_EQ(describe(*transcript.document()).toStdString(), describe(*expected.toDocument()).toStdString())
                << "after " << length << " characters";
            if (length == answer.size())
                break;
        }
        EXPECT_EQ(formulaImages(*transcript.document()),
            (QStringList {QStringLiteral("$x^2$"), QStringLiteral("$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$"),
                QStringLiteral("$n = 3$")}));
        // Each image gives its source back; the rest is the rendered text.
        EXPECT_EQ(ConversationAnswerText::plainTextWithMathSources(QTextDocumentFragment(transcript.document())),
            QStringLiteral("Why?\n\nThe square $x^2$ grows, and so does the sum\n"
                           "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$\nwhich for $n = 3$ gives 6."));
    }
}

TEST(ConversationTranscriptTest, ATableThatGrowsRowByRowStaysOneTable)
{
    const QUuid answerID = QUuid::createUuid();
    QStringList steps;
    for (qsizetype end = kAnswer.indexOf(u'\n'); end >= 0; end = kAnswer.indexOf(u'\n', end + 1))
        steps.append(kAnswer.left(end + 1));
    steps.append(kAnswer);
    ConversationTranscript transcript;
    for (const QString& step : steps) {
        const QList<ConversationMessage> messages {message(ConversationMessageRole::assistant, step, answerID)};
        ASSERT_TRUE(transcript.update(messages));
        const std::unique_ptr<QTextDocument> whole = ConversationTranscript::transcriptText(messages).toDocument();
        ASSERT_EQ(describe(*transcript.document()).toStdString(), describe(*whole).toStdString())
            << "after " << step.size() << " characters";
    }
}

// An answer whose rendering starts afresh part-way (a link definition that changes earlier
// links, a text that no longer continues the last one, the Markdown limit) is written again
// as it now renders, though the finished part written before was not looked at again.
TEST(ConversationTranscriptTest, AnAnswerThatRendersAfreshIsWrittenAgainWhole)
{
    QString paragraphs;
    for (int i = 0; i < 12; ++i)
        paragraphs += QStringLiteral("Step **%1** reads [the guide][g] again.\n\n").arg(i);
    const QStringList steps {
        paragraphs,
        paragraphs + QStringLiteral("Then"),
        QString(paragraphs).replace(QStringLiteral("**1**"), QStringLiteral("**I**")) + QStringLiteral("Then"),
        QString(paragraphs).replace(QStringLiteral("**1**"), QStringLiteral("**one**")) + QStringLiteral("Then"),
        paragraphs + QStringLiteral("Then\n\n[g]: https://example.com/guide\n"),
        paragraphs + QStringLiteral("Then\n\n[g]: https://example.com/guide\n\nAnd more."),
        paragraphs,
        paragraphs + QString(200'000, u'x'),
        paragraphs + QString(200'000, u'x') + QStringLiteral("y"),
    };
    const QUuid id = QUuid::createUuid();
    ConversationTranscript transcript;
    for (const QString& text : steps) {
        const QList<ConversationMessage> messages {message(ConversationMessageRole::assistant, text, id)};
        ASSERT_TRUE(transcript.update(messages));
        const std::unique_ptr<QTextDocument> whole = ConversationTranscript::transcriptText(messages).toDocument();
        const std::unique_ptr<QTextDocument> shown(transcript.document()->clone());
        TextDocumentWriter::joinContinuations(*shown);
        TextDocumentWriter::joinContinuations(*whole);
        ASSERT_EQ(describe(*shown), describe(*whole)) << "after " << text.size() << " characters";
    }
}

TEST(ConversationTranscriptTest, OnlyTheOpenEndOfALongAnswerIsWrittenAgain)
{
    QString long_;
    for (int i = 0; i < 200; ++i)
        long_ += QStringLiteral("Paragraph **%1** of a long answer with some words in it.\n\n").arg(i);
    const QUuid id = QUuid::createUuid();
    ConversationTranscript transcript;
    transcript.update({message(ConversationMessageRole::assistant, long_, id)});
    transcript.update({message(ConversationMessageRole::assistant, long_ + QStringLiteral("The last one grows"), id)});
    EXPECT_LT(transcript.lastRewrittenLength(), 200);
    // Of the 600 runs of the text, only those of the last paragraphs are looked at again.
    EXPECT_LT(transcript.lastExaminedRuns(), 12);
    EXPECT_TRUE(transcript.document()->toPlainText().endsWith(QStringLiteral("The last one grows")));
}

namespace {

struct Layout {
    int longestBlock = 0;
    int mostTableRows = 0;
};

// What Qt lays out again when one block or table changes: the longest block, the most rows.
Layout layoutUnits(const QTextDocument& document)
{
    Layout layout;
    QList<QTextTable*> tables;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        layout.longestBlock = std::max(layout.longestBlock, block.length() - 1);
        if (QTextTable* table = QTextCursor(block).currentTable(); table && !tables.contains(table)) {
            tables.append(table);
            layout.mostTableRows = std::max(layout.mostTableRows, table->rows());
        }
    }
    return layout;
}

}  // namespace

// Hostile answers streamed in pieces. Each piece writes into the document about what it added
// (a table chunk or a block at most besides), no block or table grows past what Qt lays out
// quickly, and no formula goes to the typesetter twice, however often the open end is
// rendered again.
TEST(ConversationTranscriptTest, EveryStreamedPieceCostsAboutWhatItAdded)
{
    struct Case {
        const char* name;
        QString answer;
        int pieces;
        int formulas;
    };
    const Case cases[] = {
        // Smaller than the benchmark's 1,000,000 characters and 119 KB (the sanitized build
        // lays them out slowly): still past the Markdown limit, and 13 table chunks long.
        {"a word of 300,000 characters", HostileAnswers::longWord(300'000), 100, 0},
        {"a table of 24 KB", HostileAnswers::longTable(24'000), 200, 0},
        {"\\binom nested 16 deep", HostileAnswers::formulaAnswer(16, 1), 20, 1},
        {"\\binom nested 24 deep", HostileAnswers::formulaAnswer(24, 1), 20, 1},
        {"\\binom nested 31 deep", HostileAnswers::formulaAnswer(31, 1), 20, 1},
        {"ten formulas of \\binom nested 31 deep", HostileAnswers::formulaAnswer(31, 10), 50, 10},
    };
    // What Qt lays out again quickly when it changes: a block of 4,096 characters, a table of
    // 8 rows (Qt lays out every cell of a changed table, twice). Rewritten besides a piece's
    // own text: one such table (of 64-character rows) or block at most.
    constexpr int kLongestBlock = 4'096;
    constexpr int kMostTableRows = 8;
    const qsizetype slack = kMostTableRows * 64 + kLongestBlock;
    // Runs of the open end taken from the renderer per piece, as written and as rendered: a
    // table chunk (three cells a row) and what the piece added, each way.
    constexpr qsizetype kMostExaminedRuns = 2 * 2 * kMostTableRows * 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormulaCache::shared().clear();
        const quint64 typesetBefore = MathImageRenderer::typesetCount();
        const QUuid answerID = QUuid::createUuid();
        ConversationTranscript transcript;
        qsizetype written = 0;
        for (int piece = 1; piece <= c.pieces; ++piece) {
            const qsizetype length = c.answer.size() * piece / c.pieces;
            ASSERT_TRUE(
                transcript.update({message(ConversationMessageRole::assistant, c.answer.left(length), answerID)}));
            ASSERT_LE(transcript.lastRewrittenLength(), length - written + slack) << "piece " << piece;
            // The finished part already written is neither copied nor compared again.
            ASSERT_LE(transcript.lastExaminedRuns(), kMostExaminedRuns) << "piece " << piece;
            written = length;
        }
        const Layout layout = layoutUnits(*transcript.document());
        EXPECT_LE(layout.longestBlock, kLongestBlock);
        EXPECT_LE(layout.mostTableRows, kMostTableRows);
        EXPECT_LE(MathImageRenderer::typesetCount() - typesetBefore, quint64(c.formulas));
        // Split for the layout, it reads as the answer does.
        const std::unique_ptr<QTextDocument> whole = ConversationTranscript::transcriptText(
            {message(ConversationMessageRole::assistant, c.answer)})
                                                         .toDocument();
        const std::unique_ptr<QTextDocument> shown(transcript.document()->clone());
        TextDocumentWriter::joinContinuations(*shown);
        TextDocumentWriter::joinContinuations(*whole);
        EXPECT_EQ(shown->toPlainText(), whole->toPlainText());
    }
    FormulaCache::shared().clear();
}

TEST(ConversationTranscriptTest, MessagesWithoutTextAreLeftOutAndAnEmptyTranscriptIsReported)
{
    ConversationTranscript transcript;
    EXPECT_FALSE(transcript.update({message(ConversationMessageRole::assistant, QString())}));
    ASSERT_TRUE(transcript.update({message(ConversationMessageRole::user, QStringLiteral("Q")),
        message(ConversationMessageRole::assistant, QString()),
        message(ConversationMessageRole::assistant, QStringLiteral("A"))}));
    EXPECT_EQ(transcript.document()->toPlainText(), QStringLiteral("Q\n\nA"));
}
