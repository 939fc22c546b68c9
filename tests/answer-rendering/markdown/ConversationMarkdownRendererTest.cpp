#include <random>

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

#include <gtest/gtest.h>

#include "answer-rendering/ConversationMarkdownRenderer.h"

using Renderer = ConversationMarkdownRenderer;

namespace {

// Gives the first run in text order that holds `piece`, or null when no single run holds it, which
// also happens when a style change splits the piece. The result points into the runs of `text`, so
// callers keep the text in a named variable while they use it.
const TextRun* runContaining(const AttributedText& text, const QString& piece)
{
    for (const TextRun& run : text.runs()) {
        if (run.text.contains(piece))
            return &run;
    }
    return nullptr;
}

// The ink (summed grey levels) of the text block `block` of `document` drawn light on black.
double inkOf(QTextDocument& document, const QTextBlock& block)
{
    // The width must be set before the block's rectangle and the document's height are read, since
    // both depend on how the lines wrap. It equals the image width, so nothing is laid out beyond
    // the right edge.
    document.setTextWidth(600);
    // Rounds outwards to whole pixels, so glyph edges on a fractional boundary are still counted.
    const QRect area = document.documentLayout()->blockBoundingRect(block).toAlignedRect();
    // The cast cuts off a fraction of the height; the extra row makes up for it.
    QImage image(600, int(document.size().height()) + 1, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Black has grey level 0, so the background adds nothing
    // to the sum.
    image.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        document.drawContents(&painter);
    }
    double ink = 0;
    // QRect's bottom and right are the last pixels inside it, hence `<=`. The clamping keeps
    // pixel() within the image when the rectangle reaches past an edge.
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y) {
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x)
            ink += qGray(image.pixel(x, y));
    }
    return ink;
}

}  // namespace

TEST(ConversationMarkdownRendererTest, RendersBlocksAsTheAnswerViewShowsThem)
{
    struct Case {
        const char* markdown;
        const char* text;
    };
    // Blocks are parted by one line feed however many blank lines the source has: "a\n\nb" gives
    // "a\nb". A lone line feed gives nothing, yet one after text is kept. Seven columns are not
    // laid out as a table: with a body row each cell becomes a "header: value" line, and with a
    // header alone the names are joined by " · ".
    const Case cases[] = {
        {"", ""},
        {"\n", ""},
        {"a\n\nb", "a\nb"},
        {"a\n", "a\n"},
        {"# One\n###### Six", "One\nSix"},
        {"```swift\nlet x = 1\n```\nafter", "let x = 1\nafter"},
        {"5. five\n6. six\n7. seven", "5. five\n6. six\n7. seven"},
        {"- [x] done\n- [ ] todo", "☑ done\n☐ todo"},
        {"- a\n- b", "• a\n• b"},
        {"a\n\n---\n\nb", "a\n────────\nb"},
        {"<div>x</div>", "<div>x</div>\n"},  // the HTML block keeps its own line feed
        {"line one\nline two", "line one\nline two"},
        {"| a | b | c | d | e | f | g |\n|---|---|---|---|---|---|---|", "a · b · c · d · e · f · g"},
        {"| a | b | c | d | e | f | g |\n|---|---|---|---|---|---|---|\n| 1 | 2 | 3 | 4 | 5 | 6 | 7 |",
            "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\ng: 7"},
        {"http://bare.example.com here", "http://bare.example.com here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renderer::attributedMarkdown(QString::fromUtf8(c.markdown)).string(), QString::fromUtf8(c.text))
            << c.markdown;
}

TEST(ConversationMarkdownRendererTest, StylesInlinesAndHeadings)
{
    const AttributedText text = Renderer::attributedMarkdown("# H1\n###### H6\n\n`code` **bold *both*** _it_ ~~gone~~");
    // Compares the whole attribute set, so a heading's level must not change its look at all.
    EXPECT_EQ(runContaining(text, "H1")->attributes, runContaining(text, "H6")->attributes);
    EXPECT_TRUE(runContaining(text, "H1")->attributes.medium);
    EXPECT_EQ(runContaining(text, "H1")->attributes.pointSize, 13);
    const TextRun* code = runContaining(text, "code");
    EXPECT_TRUE(code->attributes.monospace);
    EXPECT_EQ(code->attributes.pointSize, 12.5);
    EXPECT_TRUE(code->attributes.background.has_value());
    EXPECT_TRUE(runContaining(text, "bold")->attributes.medium);
    // "both" is emphasised inside strong text, so the inner style must add to the outer one and
    // not replace it.
    EXPECT_TRUE(runContaining(text, "both")->attributes.italic && runContaining(text, "both")->attributes.medium);
    // The search takes the first run with these two letters. No earlier word of the sample
    // contains them, and words added in front must keep it so.
    EXPECT_TRUE(runContaining(text, "it")->attributes.italic);
    EXPECT_TRUE(runContaining(text, "gone")->attributes.strikethrough);
}

TEST(ConversationMarkdownRendererTest, LinksOnlyPlainWebAddresses)
{
    struct Case {
        const char* destination;
        bool linked;
    };
    // The scheme is matched without regard to case, a host is required, and a user name or
    // password in the address rules the link out.
    const Case cases[] = {
        {"https://example.com/a", true},
        {"HTTPS://example.com", true},
        {"http://example.com", true},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"https://user:pw@example.com", false},
        {"relative/path", false},
        {"https://", false},
        {"mailto:a@b.c", false},
        // Invisible format characters, which make an address read otherwise than it goes.
        {"https://exa\u200Bmple.com", false},
        {"https://example.com/\u202Egpj.exe", false},
        {"https://example.com/a\uFEFFb", false},
        {"https://example.com/a\u2060b", false},
        {"https://example.com/\u00ADx", false},
        {"https://example.com/a\tb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renderer::linkURL(QString::fromUtf8(c.destination)).has_value(), c.linked) << c.destination;
    // The address is 20 + 4,096 = 4,116 characters long and otherwise valid, so only its length
    // can be the reason to refuse it.
    EXPECT_FALSE(Renderer::linkURL(QString("https://example.com/") + QString(4096, 'a')).has_value());

    // The same rule seen through a full rendering: a refused destination loses its link, but its
    // label stays in the text.
    const AttributedText angle = Renderer::attributedMarkdown(
        "<https://example.com> and [unsafe](javascript:alert(1))");
    ASSERT_TRUE(runContaining(angle, "https://example.com")->attributes.link.has_value());
    EXPECT_TRUE(runContaining(angle, "https://example.com")->attributes.underline);
    EXPECT_FALSE(runContaining(angle, "unsafe")->attributes.link.has_value());
}

TEST(ConversationMarkdownRendererTest, ListContinuationLinesAlignUnderTheText)
{
    const AttributedText text = Renderer::attributedMarkdown("- first\n  second");
    const TextRun* first = runContaining(text, "first");
    const TextRun* second = runContaining(text, "second");
    ASSERT_TRUE(first && second);
    // The marker "• " is part of the first line's text, so that line starts at the margin.
    EXPECT_EQ(first->attributes.paragraph.firstLineHeadIndent, 0);
    EXPECT_GE(second->attributes.paragraph.headIndent, 18);
    // A paragraph's first line takes its own indent. Both indents must be equal for "second" to
    // start under "first" rather than under the marker, including where it wraps.
    EXPECT_EQ(second->attributes.paragraph.firstLineHeadIndent, second->attributes.paragraph.headIndent);
}

TEST(ConversationMarkdownRendererTest, TablesBecomeTextTablesWithAlignedColumns)
{
    const AttributedText text = Renderer::attributedMarkdown("| a | b | c |\n|:-:|--:|---|\n| 1 | 2 | 3 |\n");
    const TextRun* header = runContaining(text, "a");
    ASSERT_TRUE(header && header->attributes.paragraph.table);
    EXPECT_EQ(header->attributes.paragraph.table->columns, 3);
    EXPECT_TRUE(header->attributes.medium);
    // The alignment comes from the delimiter row: `:-:` centres the first column and `--:` sets
    // the second to the right.
    EXPECT_EQ(runContaining(text, "1")->attributes.paragraph.alignment, Qt::Alignment(Qt::AlignHCenter));
    EXPECT_EQ(runContaining(text, "2")->attributes.paragraph.alignment, Qt::Alignment(Qt::AlignRight));
    const auto document = text.toDocument();
    QTextCursor cursor(document.get());
    // The document has an empty block in front of a table that comes first, so one step leads into
    // the first cell.
    cursor.movePosition(QTextCursor::NextBlock);
    QTextTable* table = cursor.currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 3);
    // Cells count from 0 with the header as row 0, so (1, 2) is the third cell of the only body
    // row.
    EXPECT_EQ(table->cellAt(1, 2).firstCursorPosition().block().text(), "3");
}

// Emphasis must be seen: with a default font that has no medium face (DejaVu Sans has only
// regular and bold) a medium weight falls back to the regular face and looks like body text.
TEST(ConversationMarkdownRendererTest, BoldHeadingsAndTableHeadersDrawHeavierThanBodyText)
{
    const auto body = Renderer::attributedMarkdown("Weighted words").toDocument();
    const double bodyInk = inkOf(*body, body->begin());
    // Without this check, a platform that draws no body text at all would make the comparisons
    // below meaningless.
    ASSERT_GT(bodyInk, 0);
    for (const char* markdown : {"**Weighted words**", "# Weighted words"}) {
        const auto emphasised = Renderer::attributedMarkdown(markdown).toDocument();
        // The words are the same as in the body text, so the extra ink must come from the style.
        // The margin of 12 percent keeps small differences in rasterising from passing as
        // emphasis.
        EXPECT_GT(inkOf(*emphasised, emphasised->begin()), bodyInk * 1.12) << markdown;
    }
    const auto table = Renderer::attributedMarkdown("| Weighted words |\n|---|\n| Weighted words |\n").toDocument();
    QTextCursor cursor(table.get());
    cursor.movePosition(QTextCursor::NextBlock);
    QTextTable* text = cursor.currentTable();
    ASSERT_NE(text, nullptr);
    // Both cells hold the same words in one document, and inkOf sums only the given block's area,
    // so header and row compare directly.
    const double header = inkOf(*table, text->cellAt(0, 0).firstCursorPosition().block());
    const double row = inkOf(*table, text->cellAt(1, 0).firstCursorPosition().block());
    ASSERT_GT(row, 0);
    EXPECT_GT(header, row * 1.12);
}

TEST(ConversationMarkdownRendererTest, ATableAfterTextFollowsItWithoutAnEmptyLine)
{
    struct Case {
        const char* what;
        const char* markdown;
        QStringList blocksBeforeTable;
    };
    // When the table comes first, one empty block is still expected before it. In the other cases
    // the text's last block must directly precede the table, with no empty one between.
    const Case cases[] = {
        {"table first", "| a | b |\n|---|---|\n| 1 | 2 |\n", {""}},
        {"after a paragraph", "Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", {"Intro"}},
        {"after a list", "- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", {"• one", "• two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto document = Renderer::attributedMarkdown(QString::fromUtf8(c.markdown)).toDocument();
        QStringList before;
        QTextBlock block = document->begin();
        for (; block.isValid(); block = block.next()) {
            // A cursor at the start of a block has a current table only if that block lies in a
            // cell, so this stops at the first cell.
            if (QTextCursor(block).currentTable())
                break;
            before << block.text();
        }
        // The loop ends with an invalid block when it finds no table; otherwise the comparison
        // below could pass on a document without one.
        ASSERT_TRUE(block.isValid()) << "no table";
        EXPECT_EQ(before, c.blocksBeforeTable);
    }
}

TEST(ConversationMarkdownRendererTest, FallsBackToPlainTextPastItsLimits)
{
    // Markdown that renders differently from its plain fallback, so that the limits show.
    const auto rendered = [](const QString& markdown) {
        // When parsed, "x" is an italic run of its own. In the fallback the run found is the whole
        // source without italics, so the result is false.
        const AttributedText text = Renderer::attributedMarkdown(markdown);
        const TextRun* emphasis = runContaining(text, "x");
        return emphasis && emphasis->attributes.italic;
    };
    // Bytes, not characters, count: each "中" is three bytes in UTF-8.
    struct SizeCase {
        const char* what;
        QString markdown;
        bool rendered;
    };
    // The limit is 200,000 bytes. "*x*" and 199,997 spaces meet it exactly. "*x* " and 66,666 wide
    // characters make 4 + 199,998 = 200,002 bytes, although they are only 66,670 characters. With
    // 66,665 of them and a final space the sum is 4 + 199,995 + 1 = 200,000 again.
    const SizeCase sizes[] = {
        {"exactly at the limit", QStringLiteral("*x*") + QString(199'997, ' '), true},
        {"one byte over", QStringLiteral("*x*") + QString(199'998, ' '), false},
        {"under in characters, over in bytes", QStringLiteral("*x* ") + QString(66'666, u'中'), false},
        {"at the limit in bytes with wide characters", QStringLiteral("*x* ") + QString(66'665, u'中') + " ", true},
    };
    for (const SizeCase& c : sizes)
        EXPECT_EQ(rendered(c.markdown), c.rendered) << c.what;

    // Nodes: a document, a list, and an item, a paragraph and a text per "- x" line.
    const auto list = [](int items) {
        QString markdown = QStringLiteral("*x*\n\n");  // a paragraph, an emphasis and its text
        for (int i = 0; i < items; ++i)
            markdown += QStringLiteral("- a\n");
        return markdown;
    };
    // 1 + 3 + 1 + 3 × items: 6,665 items make exactly 20,000 nodes; one more goes over.
    EXPECT_TRUE(rendered(list(6665)));
    EXPECT_FALSE(rendered(list(6666)));

    const QString atLimit(200'000, 'a');
    EXPECT_EQ(Renderer::attributedMarkdown(atLimit).runs().size(), 1);
    // One byte over the limit, and made of asterisks so that any parsing would show: the fallback
    // must return each of them unchanged.
    const QString over = QString(200'000, '*') + "x";
    const AttributedText fallback = Renderer::attributedMarkdown(over);
    // Stops here if the count is wrong, since first() must not be called on an empty list.
    ASSERT_EQ(fallback.runs().size(), 1);
    EXPECT_EQ(fallback.runs().first().attributes, Renderer::baseAttributes());
    EXPECT_EQ(fallback.string(), over);

    const auto quotes = [](int depth) { return QString(depth, '>') + " deep"; };
    // Each quote level indents by 12, so 46 levels give 552. That is the deepest nesting still
    // rendered; one more level turns the text into the fallback.
    EXPECT_EQ(Renderer::attributedMarkdown(quotes(46)).runs().first().attributes.paragraph.headIndent, 46 * 12);
    EXPECT_EQ(Renderer::attributedMarkdown(quotes(47)).runs().first().attributes, Renderer::baseAttributes());
}

TEST(ConversationMarkdownRendererTest, SurvivesRandomAndAdversarialInput)
{
    // No input may crash the renderer or hang it; how long the worst one takes is measured by
    // BM_AdversarialMarkdown in bench/conversation-store.
    std::mt19937 random(7);
    const QStringList pieces = {"*", "_", "`", "```", "\n", "> ", "- ", "1. ", "|", "---", "[", "](", ")", "<", ">",
        "#", " ", "a", "中", "\\", "$", "~~", "- [ ] ", "| - |", "    ", "http://x.y", "<div>", "&amp;"};
    // Each input joins 0 to 59 pieces, so empty input occurs too. Every thousandth round, ten in
    // all, is replaced by a deeply nested one.
    for (int i = 0; i < 10'000; ++i) {
        QString input;
        const int length = int(random() % 60);
        for (int j = 0; j < length; ++j)
            input += pieces.at(int(random() % pieces.size()));
        const bool deep = i % 1000 == 0;
        if (deep) {
            input = QString(3000, '>') + "x";  // deep nesting
            input += QString(400, '[');
        }
        const AttributedText text = Renderer::attributedMarkdown(input);
        // Building the document runs further code over the same odd input, so it is exercised as
        // well as the parsing.
        EXPECT_NE(text.toDocument(), nullptr);
        // Nesting past the limit is shown as the source itself, unstyled.
        if (deep) {
            ASSERT_EQ(text.runs().size(), 1);
            EXPECT_EQ(text.string(), input);
            EXPECT_EQ(text.runs().first().attributes, Renderer::baseAttributes());
        }
    }
    // A table of 300 columns becomes lines of "header: value", not a text table.
    QString wide = "|";
    for (int c = 0; c < 300; ++c)
        wide += "h|";
    wide += "\n|";
    for (int c = 0; c < 300; ++c)
        wide += "-|";
    // The header line is 1 + 300 × 2 = 601 characters long. Its first 600 drop only the closing
    // pipe, so they serve as a body row that still has all 300 cells.
    const AttributedText lines = Renderer::attributedMarkdown(wide + "\n" + QString(wide).left(600));
    // Header and body cells are both "h", so each column gives the line "h: h".
    EXPECT_EQ(lines.string(), QStringList(300, QStringLiteral("h: h")).join(QLatin1Char('\n')));
    for (const TextRun& run : lines.runs())
        EXPECT_EQ(run.attributes.paragraph.table, nullptr);
}
