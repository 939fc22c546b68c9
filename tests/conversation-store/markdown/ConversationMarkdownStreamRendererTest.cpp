/*
 * Checks a renderer that is fed a growing text against a full render of the same text. Each test
 * cuts an answer into prefixes, passes them in order to one stream renderer, and compares its
 * attributed text, its document's HTML, or both with what the one-shot renderer gives for that
 * prefix. The renderer carries state from one update to the next, so a mismatch can depend on the
 * earlier cuts as well as on the failing prefix. Seeded generators choose the cuts, and the print
 * helpers make failures readable.
 */
#include <random>

#include <QTextDocument>

#include <gtest/gtest.h>

#include "conversation-store/ConversationMarkdownRenderer.h"
#include "conversation-store/ConversationMarkdownStreamRenderer.h"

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

// Gives one line per run, for example "[x] indent 0/0 table r1c0 mono". Only the text, indents,
// table cell, medium and monospace are printed, so two texts that compare unequal over something
// else can look alike here.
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

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit outside the
// anonymous namespace; inside it they would not be picked up.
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
    // The seed is fixed and the generator is shared by all answers, so cuts repeat from run to
    // run, but inserting an answer shifts the cuts of those after it.
    std::mt19937 random(11);
    for (const char* answer : kAnswers) {
        const QString text = QString::fromUtf8(answer);
        for (int round = 0; round < 12; ++round) {
            ConversationMarkdownStreamRenderer stream;
            // Round 0 has a largest step of 1, so the text grows by one UTF-16 unit at a time and
            // no prefix is skipped. Later rounds draw a largest step from 1 to 24.
            const int largest = round == 0 ? 1 : 1 + int(random() % 24);
            qsizetype end = 0;
            while (end < text.size()) {
                // The added 1 guarantees progress even when the remainder is 0, and min makes the
                // last prefix exactly the whole text.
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
    // An unset or non-numeric variable reads as 0, so it falls back to 150 answers; a larger value
    // gives a longer run.
    const int answers = qEnvironmentVariableIntValue("VANTOREL_STREAM_ANSWERS") > 0
        ? qEnvironmentVariableIntValue("VANTOREL_STREAM_ANSWERS")
        : 150;
    for (int a = 0; a < answers; ++a) {
        QString text;
        const int count = 3 + int(random() % 14);
        for (int i = 0; i < count; ++i) {
            QString line = lines.at(int(random() % lines.size()));
            line.replace(QLatin1String("\\t"), QLatin1String("\t")).replace(QLatin1String("\\r"), QLatin1String("\r"));
            // About one line in eight ends in "\r\n", so endings mix within an answer and a cut
            // can fall between the two characters.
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
            // The HTML comparison runs for every fourth answer only. In the others the document is
            // never requested, so updates are also tested without it.
            if (a % 4 == 0) {
                ASSERT_EQ(stream.document().toHtml(), full.toDocument()->toHtml())
                    << "prefix: " << prefix.toStdString();
            }
        }
    }
}

// Asks for the document after every update, in steps of 1 to 9 units, so each change has to be
// carried into a document that was already requested.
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
    // The result is dropped on purpose: the call makes the renderer produce a document for the old
    // text before an unrelated text replaces it.
    stream.document();
    const QString other = "- other\n- answer";
    stream.update(other);
    EXPECT_EQ(stream.attributedText(), ConversationMarkdownRenderer::attributedMarkdown(other));
    EXPECT_EQ(stream.document().toPlainText(), "• other\n• answer");

    // Two nodes a paragraph: past 20,000 nodes the whole answer turns into plain text.
    QString many;
    for (int i = 0; i < 10'050; ++i) {
        many += QStringLiteral("p%1\n\n").arg(i);
        // Updates come after each 1,000 paragraphs and once more at the end, since 10,049 is no
        // such boundary. At two nodes each, 10,000 paragraphs give 20,000 nodes and the last 50
        // bring 20,100.
        if (i % 1'000 == 999 || i == 10'049) {
            stream.update(many);
            ASSERT_EQ(stream.attributedText(), ConversationMarkdownRenderer::attributedMarkdown(many)) << i;
        }
    }
    // Equality alone would also hold if neither renderer had reached the limit; a single run shows
    // that the plain text form was used.
    EXPECT_EQ(stream.attributedText().runs().size(), 1);
}
