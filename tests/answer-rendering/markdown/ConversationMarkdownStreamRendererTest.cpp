#include <algorithm>
#include <random>

#include <QSet>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "answer-rendering/ConversationMarkdownRenderer.h"
#include "answer-rendering/ConversationMarkdownStreamRenderer.h"
#include "answer-rendering/TextDocumentWriter.h"

namespace {

// Answers as a model streams them: tables, code, formula tokens, nested lists and quotes,
// and the places where a later line reshapes an earlier one.
const char* const kAnswers[] = {
    "# Result\n\nThe area is VANTORELMATH0ENDTOKEN and the **perimeter** is `2 * (a + b)`.\n\n"
    "| Shape | Area | Note |\n|:--|:-:|--:|\n| square | a² | *simple* |\n| circle | πr² | ~~none~~ |\n\n"
    "```python\ndef area(r):\n    return 3.14 * r * r\n```\n\n1. first\n2. second\n   - nested\n   - more\n3. third\n\n"
    "> quoted\n> still quoted\n\n---\n\nDone. See <https://example.com/a?b=1>.\n",
    "Intro line\n| a | b |\n|---|---|\n| 1 | 2 |\nafter table\n\n- [x] done\n- [ ] open\n\n"
    "Setext\n===\n\nPara\n---\n\n<div>\nraw html\n</div>\n\n    indented code\n\nend",
    "1. a\n\n2. b\n\n3. c\n\nplain\n#not heading\n> q\nlazy\n- item\n#heading\n\n~~~\nunclosed fence\n",
    "Windows\r\nlines\r\n\r\n| x |\r\n|---|\r\n| y |\r\n\r\n- one\r\n- two\r\n\r\nlast",
    "A [link](https://example.com) and a [ref] link.\n\n[ref]: https://example.com/ref\n\nMore [ref].\n",
    "| a | b | c | d | e | f | g |\n|---|---|---|---|---|---|---|\n| 1 | 2 | 3 | 4 | 5 | 6 | 7 |\n\n"
    "| h |\n|---|\n\n| k |\n|---|\n\n中文段落，**加粗**。\n\n$$ not math here $$\n",
};

std::string describe(const AttributedText& text)
{
    std::string out;
    for (const TextRun& run : text.runs()) {
        const ParagraphStyle& p = run.attributes.paragraph;
        out += "[" + run.text.toStdString() + "] indent " + std::to_string(p.headIndent) + "/"
            + std::to_string(p.firstLineHeadIndent)
            + (p.table ? " table r" + std::to_string(p.row) + "c" + std::to_string(p.column) : "")
            + (run.attributes.medium ? " medium" : "") + (run.attributes.monospace ? " mono" : "") + "\n";
    }
    return out;
}

}  // namespace

void PrintTo(const QString& text, std::ostream* out)
{
    *out << text.toStdString();
}

void PrintTo(const AttributedText& text, std::ostream* out)
{
    *out << describe(text);
}

// The incremental rendering equals a full rendering of the same text after every update,
// for random ways of cutting each answer into streamed pieces.
TEST(ConversationMarkdownStreamRendererTest, EqualsAFullRenderAtEveryStep)
{
    std::mt19937 random(11);
    for (const char* answer : kAnswers) {
        const QString text = QString::fromUtf8(answer);
        for (int round = 0; round < 12; ++round) {
            ConversationMarkdownStreamRenderer stream;
            const int largest = round == 0 ? 1 : 1 + int(random() % 24);
            qsizetype end = 0;
            while (end < text.size()) {
                end = std::min(text.size(), end + 1 + qsizetype(random() % largest));
                const QString prefix = text.left(end);
                stream.update(prefix);
                ASSERT_EQ(stream.attributedText(), ConversationMarkdownRenderer::attributedMarkdown(prefix))
                    << "prefix: " << prefix.toStdString();
            }
        }
    }
}

// Answers made of random block lines, so that lines join, split and reshape blocks in ways
// no hand-written answer covers.
TEST(ConversationMarkdownStreamRendererTest, EqualsAFullRenderForRandomBlockMixes)
{
    const QStringList lines = {"text", "more text", "", "", "# h", "#x", "- item", "  - nested", "* star", "1. one",
        "2. two", "3) three", "> quote", ">", "lazy", "---", "===", "```", "~~~~", "    code", "| a | b |", "|---|:-:|",
        "| 1 | 2 |", "<div>", "</div>", "<!-- c -->", "- [ ] task", "\t tab", "***", "  para", "\r"};
    std::mt19937 random(23);
    const int answers = qEnvironmentVariableIntValue("VANTOREL_STREAM_ANSWERS") > 0
        ? qEnvironmentVariableIntValue("VANTOREL_STREAM_ANSWERS")
        : 150;
    for (int a = 0; a < answers; ++a) {
        QString text;
        const int count = 3 + int(random() % 14);
        for (int i = 0; i < count; ++i) {
            QString line = lines.at(int(random() % lines.size()));
            line.replace(QLatin1String("\\t"), QLatin1String("\t")).replace(QLatin1String("\\r"), QLatin1String("\r"));
            text += line + (random() % 8 == 0 ? "\r\n" : "\n");
        }
        ConversationMarkdownStreamRenderer stream;
        qsizetype end = 0;
        while (end < text.size()) {
            end = std::min(text.size(), end + 1 + qsizetype(random() % 6));
            const QString prefix = text.left(end);
            stream.update(prefix);
            const AttributedText full = ConversationMarkdownRenderer::attributedMarkdown(prefix);
            ASSERT_EQ(stream.attributedText(), full) << "prefix: " << prefix.toStdString();
            if (a % 4 == 0) {
                ASSERT_EQ(stream.document().toHtml(), full.toDocument()->toHtml())
                    << "prefix: " << prefix.toStdString();
            }
        }
    }
}

TEST(ConversationMarkdownStreamRendererTest, KeepsItsDocumentEqualToAFullRender)
{
    std::mt19937 random(5);
    for (const char* answer : kAnswers) {
        const QString text = QString::fromUtf8(answer);
        ConversationMarkdownStreamRenderer stream;
        qsizetype end = 0;
        while (end < text.size()) {
            end = std::min(text.size(), end + 1 + qsizetype(random() % 9));
            const QString prefix = text.left(end);
            stream.update(prefix);
            const auto full = ConversationMarkdownRenderer::attributedMarkdown(prefix).toDocument();
            ASSERT_EQ(stream.document().toHtml(), full->toHtml()) << "prefix: " << prefix.toStdString();
        }
    }
}

TEST(ConversationMarkdownStreamRendererTest, StartsAfreshWhenTheTextDoesNotContinueAndPastTheLimits)
{
    ConversationMarkdownStreamRenderer stream;
    stream.update("# Old\n\nfirst answer\n\nmore");
    stream.document();
    const QString other = "- other\n- answer";
    stream.update(other);
    EXPECT_EQ(stream.attributedText(), ConversationMarkdownRenderer::attributedMarkdown(other));
    EXPECT_EQ(stream.document().toPlainText(), "• other\n• answer");

    // Two nodes a paragraph: past 20,000 nodes the whole answer turns into plain text.
    QString many;
    for (int i = 0; i < 10'050; ++i) {
        many += QStringLiteral("p%1\n\n").arg(i);
        if (i % 1'000 == 999 || i == 10'049) {
            stream.update(many);
            ASSERT_EQ(stream.attributedText(), ConversationMarkdownRenderer::attributedMarkdown(many)) << i;
        }
    }
    EXPECT_EQ(stream.attributedText().runs().size(), 1);
}

namespace {

// A table of `rows` body rows whose cells vary as a model's do: markup, an escaped pipe, a row
// short of cells and one with too many, empty cells.
QString longTable(int rows, const QString& header = QStringLiteral("| Item | Reading | Note |\n|:--|--:|:-:|\n"))
{
    QString text = header;
    for (int row = 0; row < rows; ++row) {
        switch (row % 7) {
        case 0:
            text += QStringLiteral("| item %1 | **%2** | fine |\n").arg(row).arg(row * 37);
            break;
        case 1:
            text += QStringLiteral("| `code %1` | a \\| b |\n").arg(row);
            break;
        case 2:
            text += QStringLiteral("| only %1 |\n").arg(row);
            break;
        case 3:
            text += QStringLiteral("| %1 | two | three | four |\n").arg(row);
            break;
        case 4:
            text += QStringLiteral("|  |  | *empty* %1 |\n").arg(row);
            break;
        default:
            text += QStringLiteral("item %1 | without | outer pipes\n").arg(row);
            break;
        }
    }
    return text;
}

// The rows of the tables in `text`, each counted once.
int tableRows(const AttributedText& text)
{
    QSet<std::pair<const TextTableInfo*, int>> rows;
    for (const TextRun& run : text.runs()) {
        if (run.attributes.paragraph.table)
            rows.insert({run.attributes.paragraph.table.get(), run.attributes.paragraph.row});
    }
    return int(rows.size());
}

}  // namespace

// A long table finishes its rows in whole chunks as they arrive: each update renders the open
// chunk again, not the table, and the result is still the full rendering's, whatever follows
// the table and wherever the pieces are cut.
TEST(ConversationMarkdownStreamRendererTest, ALongTableFinishesItsRowsInChunks)
{
    constexpr int kChunk = TextDocumentWriter::kTableRowsPerChunk;
    const QString table = longTable(100);
    // The whole chunks of a table of `rows` rows and its header.
    const auto chunked = [](int rows) { return (rows + 1) / kChunk * kChunk; };
    struct Case {
        const char* name;
        QString answer;
        // The rows finished at the end; -1: the table is finished whole.
        int finishedRows;
        // Whether the document is compared too (slow for a long table).
        bool document = false;
    };
    const Case cases[] = {
        // The table ends once the line after it is complete.
        {"after a paragraph, then text", QStringLiteral("Readings:\n\n") + table + QStringLiteral("\nThat is all."),
            chunked(100)},
        {"after a paragraph, then a finished line",
            QStringLiteral("Readings:\n\n") + table + QStringLiteral("\nThat is all.\n"), -1},
        {"first, still open", table, chunked(100)},
        {"ended by a heading line", table + QStringLiteral("# Next\nmore"), -1},
        {"followed by another table",
            table + QStringLiteral("\n") + longTable(40, QStringLiteral("| a | b |\n|---|---|\n")), chunked(40), true},
        {"with Windows line ends", QString(table).replace(QStringLiteral("\n"), QStringLiteral("\r\n")), chunked(100)},
        // A paragraph split off in front of the table leaves its lines untrustworthy: rendered
        // whole, as before.
        {"right below a paragraph line", QStringLiteral("Intro\n") + table, 0},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int largest : {150, 700}) {
            ConversationMarkdownStreamRenderer stream;
            int mostTailRows = 0;
            qsizetype end = 0;
            while (end < c.answer.size()) {
                end = std::min(c.answer.size(), end + 1 + qsizetype(random() % largest));
                const QString prefix = c.answer.left(end);
                stream.update(prefix);
                ASSERT_EQ(stream.attributedText(), ConversationMarkdownRenderer::attributedMarkdown(prefix))
                    << "prefix: " << prefix.toStdString();
                EXPECT_EQ(stream.finishedTableRows() % kChunk, 0);
                if (c.finishedRows != 0)
                    mostTailRows = std::max(mostTailRows, tableRows(stream.tailText()));
            }
            EXPECT_EQ(stream.finishedTableRows(), std::max(c.finishedRows, 0));
            // The open chunk, and the row of the line still coming.
            if (c.finishedRows != 0) {
                EXPECT_LE(mostTailRows, kChunk + 1) << "pieces of up to " << largest;
            }
            if (c.document && largest == 150) {
                ASSERT_EQ(stream.document().toHtml(),
                    ConversationMarkdownRenderer::attributedMarkdown(c.answer).toDocument()->toHtml());
            }
        }
    }
}

// The limits of the whole answer (its size, its nodes) hold as in a full rendering while a
// table's rows are finished: past them the answer turns into plain text at the same piece.
TEST(ConversationMarkdownStreamRendererTest, ALongTableMeetsTheLimitsAtTheSamePiece)
{
    const QString rows = QStringLiteral("| a |\n|---|\n") + QStringLiteral("| x |\n").repeated(7'000);
    const QString wide = QStringLiteral("| a | b |\n|---|---|\n")
        + QStringLiteral("| %1 | %2 |\n").arg(QString(60, u'x'), QString(60, u'y')).repeated(1'800);
    for (const QString& answer : {rows, wide}) {
        ConversationMarkdownStreamRenderer stream;
        bool plain = false;
        for (int piece = 1; piece <= 20; ++piece) {
            const QString prefix = answer.left(answer.size() * piece / 20);
            stream.update(prefix);
            const AttributedText full = ConversationMarkdownRenderer::attributedMarkdown(prefix);
            ASSERT_EQ(stream.attributedText(), full) << "piece " << piece;
            plain = plain || full.runs().size() == 1;
        }
        EXPECT_TRUE(plain) << "the answer never reached a limit";
    }
}
