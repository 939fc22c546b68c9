#include "answer-rendering/ConversationMarkdownStreamRenderer.h"

#include <QTextDocument>

#include <cmark-gfm.h>

#include "answer-rendering/ConversationMarkdownRenderer.h"
#include "answer-rendering/TextDocumentWriter.h"

namespace {

using Renderer = ConversationMarkdownRenderer;

struct Tree {
    cmark_node* root = nullptr;
    ~Tree()
    {
        if (root)
            cmark_node_free(root);
    }
};

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// Where line `line` (1-based, counted as the parser counts: "\n", "\r\n" or "\r") starts.
qsizetype lineStart(const QString& text, int line)
{
    qsizetype position = 0;
    for (int current = 1; current < line && position < text.size(); ++current) {
        while (position < text.size() && !isLineEnd(text.at(position)))
            ++position;
        if (position >= text.size())
            break;
        const bool pair = text.at(position) == u'\r' && position + 1 < text.size() && text.at(position + 1) == u'\n';
        position += pair ? 2 : 1;
    }
    return position;
}

// Lines the stream can no longer change: all but the last, which may still grow. A final
// "\r" may still become "\r\n", so its line counts as unfinished too.
int finishedLines(const QString& text)
{
    int lines = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) != u'\n'))
            ++lines;
    }
    return lines;
}

bool isListOrQuote(cmark_node* node)
{
    const auto type = cmark_node_get_type(node);
    return type == CMARK_NODE_LIST || type == CMARK_NODE_BLOCK_QUOTE;
}

// True when the text may hold a link reference definition ("[label]: destination"). A
// definition anywhere changes how reference links render everywhere, so such a text is
// always rendered whole. Errs on the side of yes.
bool mayDefineLinkReference(const QString& text)
{
    for (qsizetype colon = text.indexOf(QLatin1String("]:")); colon >= 0;
         colon = text.indexOf(QLatin1String("]:"), colon + 2)) {
        qsizetype start = colon;
        while (start > 0 && !isLineEnd(text.at(start - 1)))
            --start;
        const QStringView line = QStringView(text).mid(start, colon - start);
        bool opened = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line.at(i) == u'\\') {
                ++i;
                continue;
            }
            if (line.at(i) == u'[')
                opened = true;
        }
        if (!opened)
            return true;  // a label that began on an earlier line
        // Past the container marks (quotes, list markers), does the line open a label?
        qsizetype i = 0;
        for (;;) {
            while (i < line.size() && (line.at(i) == u' ' || line.at(i) == u'\t' || line.at(i) == u'>'))
                ++i;
            if (i + 1 < line.size() && (line.at(i) == u'-' || line.at(i) == u'+' || line.at(i) == u'*')
                && (line.at(i + 1) == u' ' || line.at(i + 1) == u'\t')) {
                i += 2;
                continue;
            }
            qsizetype digits = i;
            while (digits < line.size() && line.at(digits).isDigit() && digits - i < 9)
                ++digits;
            if (digits > i && digits + 1 < line.size() && (line.at(digits) == u'.' || line.at(digits) == u')')
                && (line.at(digits + 1) == u' ' || line.at(digits + 1) == u'\t')) {
                i = digits + 2;
                continue;
            }
            break;
        }
        if (i < line.size() && line.at(i) == u'[')
            return true;
    }
    return false;
}

bool isTable(cmark_node* node)
{
    return qstrcmp(cmark_node_get_type_string(node), "table") == 0;
}

QList<cmark_node*> rowsOf(cmark_node* table)
{
    QList<cmark_node*> rows;
    for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row))
        rows.append(row);
    return rows;
}

// Whether `line` is a table's delimiter row: pipes, dashes, colons and white space, with a dash.
bool isDelimiterRow(QStringView line)
{
    bool dash = false;
    for (const QChar c : line) {
        if (c == u'-')
            dash = true;
        else if (c != u'|' && c != u':' && c != u' ' && c != u'\t' && !isLineEnd(c))
            return false;
    }
    return dash;
}

// The table cells of `text` from row `row` on, and those before it.
AttributedText rowsFrom(const AttributedText& text, int row, bool before)
{
    AttributedText part;
    for (const TextRun& run : text.runs()) {
        if ((run.attributes.paragraph.row < row) == before)
            part.append(run.text, run.attributes);
    }
    return part;
}

// Appends `block` as the renderer joins blocks: one line feed between blocks.
void join(AttributedText& text, bool textEmpty, bool textEndsWithLineFeed, const AttributedText& block,
    const TextAttributes& attributes)
{
    if (block.isEmpty())
        return;
    if (!textEmpty && !textEndsWithLineFeed)
        text.append(QStringLiteral("\n"), attributes);
    text.append(block);
}

}  // namespace

ConversationMarkdownStreamRenderer::ConversationMarkdownStreamRenderer() = default;
ConversationMarkdownStreamRenderer::~ConversationMarkdownStreamRenderer() = default;

void ConversationMarkdownStreamRenderer::reset()
{
    clearFinished();
    m_tail = {};
    m_document.invalidate();
}

void ConversationMarkdownStreamRenderer::clearFinished()
{
    m_openTable.reset();
    m_finishedSource.clear();
    m_finished = {};
    m_finishedNodes = 0;
    m_finishedBytes = 0;
    ++m_generation;
}

void ConversationMarkdownStreamRenderer::renderWhole(const AttributedText& text)
{
    clearFinished();
    m_tail = text;
}

void ConversationMarkdownStreamRenderer::update(const QString& markdown)
{
    m_document.invalidate();
    const TextAttributes base = Renderer::baseAttributes();
    if (!markdown.startsWith(m_finishedSource))
        clearFinished();
    if (mayDefineLinkReference(markdown)) {
        renderWhole(Renderer::attributedMarkdown(markdown));
        return;
    }
    // What is parsed: the source after the finished part, behind the head of a table whose
    // first rows are finished. The limits apply to the whole text, counted without the head.
    const QString head = m_openTable ? m_openTable->head : QString();
    const QString parsed = head + markdown.mid(m_finishedSource.size());
    const QByteArray utf8 = parsed.toUtf8();
    const qsizetype headBytes = m_openTable ? m_openTable->headBytes : 0;
    if (m_finishedBytes + utf8.size() - headBytes > Renderer::kMaximumSourceBytes) {
        renderWhole(Renderer::attributedMarkdown(markdown));
        return;
    }
    Tree tree {Renderer::parseDocument(utf8)};
    if (!tree.root || Renderer::countNodes(tree.root, Renderer::kMaximumNodes - m_finishedNodes, 0) < 0) {
        renderWhole(Renderer::attributedMarkdown(markdown));
        return;
    }

    QList<cmark_node*> blocks;
    for (cmark_node* child = cmark_node_first_child(tree.root); child; child = cmark_node_next(child))
        blocks.append(child);
    // Behind an open table's head its later rows come first; each block renders as in the
    // whole text.
    std::optional<AttributedText> openRows;
    if (m_openTable) {
        if (!blocks.isEmpty() && isTable(blocks.first()))
            openRows = continuedRows(blocks.first(), *m_openTable);
        if (!openRows) {
            renderWhole(Renderer::attributedMarkdown(markdown));
            return;
        }
    }
    const auto rendering = [&](qsizetype i) {
        return i == 0 && openRows ? *openRows : Renderer::renderBlock(blocks.at(i), base);
    };

    // Blocks before `cut` are finished: a later block began on a line that can no longer
    // change, so nothing appended can reach back into them. A list or quote just before the
    // last block is kept open all the same (a later line may still join it).
    qsizetype cut = std::max<qsizetype>(blocks.size() - 1, 0);
    if (cut > 0
        && (cmark_node_get_start_line(blocks.at(cut)) > finishedLines(parsed) || isListOrQuote(blocks.at(cut - 1))))
        --cut;
    // The cut needs trustworthy lines on both sides: a paragraph split off in front of a table
    // has none, and the table then claims the paragraph's first line.
    const auto separated = [&](qsizetype at) {
        const int previousStart = cmark_node_get_start_line(blocks.at(at - 1));
        const int previousEnd = cmark_node_get_end_line(blocks.at(at - 1));
        return previousStart >= 1 && previousEnd >= previousStart
            && cmark_node_get_start_line(blocks.at(at)) > previousEnd;
    };
    while (cut > 0 && !separated(cut))
        --cut;

    for (qsizetype i = 0; i < cut; ++i) {
        join(m_finished, m_finished.isEmpty(), m_finished.endsWithLineFeed(), rendering(i), base);
        // An open table's head was not counted while its rows came; now the table is whole.
        m_finishedNodes += Renderer::countNodes(blocks.at(i), Renderer::kMaximumNodes, 1);
    }
    qsizetype consumed = head.size();
    if (cut > 0) {
        m_openTable.reset();
        const qsizetype start = lineStart(parsed, cmark_node_get_start_line(blocks.at(cut)));
        const QString finished = parsed.mid(consumed, start - consumed);
        m_finishedSource += finished;
        m_finishedBytes += finished.toUtf8().size();
        consumed = start;
    }

    AttributedText tail;
    for (qsizetype i = cut; i < blocks.size(); ++i) {
        AttributedText block = rendering(i);
        if (i == cut && isTable(blocks.at(i)))
            block = finishTableRows(blocks.at(i), block, parsed, consumed);
        const bool empty = m_finished.isEmpty() && tail.isEmpty();
        const bool endsWithLineFeed = tail.isEmpty() ? m_finished.endsWithLineFeed() : tail.endsWithLineFeed();
        join(tail, empty, endsWithLineFeed, block, base);
    }
    const bool empty = m_finished.isEmpty() && tail.isEmpty();
    const bool endsWithLineFeed = tail.isEmpty() ? m_finished.endsWithLineFeed() : tail.endsWithLineFeed();
    if (markdown.endsWith(u'\n') && !empty && !endsWithLineFeed)
        tail.append(QStringLiteral("\n"), base);
    m_tail = tail;
}

std::optional<AttributedText> ConversationMarkdownStreamRenderer::continuedRows(
    cmark_node* table, const OpenTable& open) const
{
    // Row 0 is the head's header, which the finished part holds; the rest follow its rows.
    const AttributedText rendering = Renderer::renderBlock(table, Renderer::baseAttributes());
    AttributedText rows;
    for (const TextRun& run : rendering.runs()) {
        const ParagraphStyle& style = run.attributes.paragraph;
        if (!style.table || style.table->columns != open.info->columns)
            return std::nullopt;
        if (style.row == 0)
            continue;
        TextAttributes attributes = run.attributes;
        attributes.paragraph.table = open.info;
        attributes.paragraph.row = style.row - 1 + open.rows;
        rows.append(run.text, attributes);
    }
    return rows;
}

AttributedText ConversationMarkdownStreamRenderer::finishTableRows(
    cmark_node* table, const AttributedText& rendering, const QString& parsed, qsizetype& consumed)
{
    constexpr int kChunk = TextDocumentWriter::kTableRowsPerChunk;
    // A table wider than the text tables are shown as is not rendered in rows.
    if (rendering.isEmpty() || !rendering.runs().first().attributes.paragraph.table)
        return rendering;
    // The open table's rows come first in the parse; a table after a cut is a new one.
    const bool continued = m_openTable.has_value();
    // One line each: the header, the delimiter row, then the rows. Node row i (header 0) is
    // row i - 1 + `firstRow` of the whole table.
    const int headerLine = continued ? 1 : cmark_node_get_start_line(table);
    const int firstRow = continued ? m_openTable->rows : 1;
    const QList<cmark_node*> rows = rowsOf(table);
    const int completeNodeRows = std::min<int>(int(rows.size()) - 1, finishedLines(parsed) - headerLine - 1);
    if (headerLine < 1 || completeNodeRows < 1)
        return rendering;
    const int until = (completeNodeRows - 1 + firstRow + 1) / kChunk * kChunk;
    const int already = continued ? m_openTable->rows : 0;
    if (until <= already)
        return rendering;
    const int untilNode = until - firstRow + 1;
    const qsizetype end = lineStart(parsed, headerLine + 1 + untilNode);

    OpenTable open;
    if (continued) {
        open = *m_openTable;
    } else {
        // The head must be where the lines say (a paragraph split off in front of the table
        // moves its start line), and parse the rows after `until` as the whole text does.
        const qsizetype headStart = lineStart(parsed, headerLine);
        const qsizetype delimiterStart = lineStart(parsed, headerLine + 1);
        const qsizetype headEnd = lineStart(parsed, headerLine + 2);
        if (headStart < consumed || !isDelimiterRow(QStringView(parsed).mid(delimiterStart, headEnd - delimiterStart)))
            return rendering;
        open.head = parsed.mid(headStart, headEnd - headStart);
        open.headBytes = open.head.toUtf8().size();
        open.info = rendering.runs().first().attributes.paragraph.table;
        open.rows = until;
        Tree check {Renderer::parseDocument((open.head + parsed.mid(end)).toUtf8())};
        cmark_node* first = check.root ? cmark_node_first_child(check.root) : nullptr;
        const std::optional<AttributedText> later = first && isTable(first) ? continuedRows(first, open)
                                                                           : std::nullopt;
        if (!later || *later != rowsFrom(rendering, until, false))
            return rendering;
    }
    const TextAttributes base = Renderer::baseAttributes();
    join(m_finished, m_finished.isEmpty(), m_finished.endsWithLineFeed(), rowsFrom(rendering, until, true), base);
    // The table and its header are counted with the rows parsed behind the head.
    for (int i = 1; i < untilNode; ++i)
        m_finishedNodes += Renderer::countNodes(rows.at(i), Renderer::kMaximumNodes, 2);
    const QString finished = parsed.mid(consumed, end - consumed);
    m_finishedSource += finished;
    m_finishedBytes += finished.toUtf8().size();
    consumed = end;
    open.rows = until;
    m_openTable = open;
    return rowsFrom(rendering, until, false);
}

AttributedText ConversationMarkdownStreamRenderer::attributedText() const
{
    AttributedText text = m_finished;
    text.append(m_tail);
    return text;
}

QTextDocument& ConversationMarkdownStreamRenderer::document()
{
    return m_document.document(m_finished, m_tail, m_generation);
}
