#include "conversation-store/ConversationMarkdownStreamRenderer.h"

#include <QTextDocument>

#include <cmark-gfm.h>

#include "conversation-store/ConversationMarkdownRenderer.h"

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
    const QString source = markdown.mid(m_finishedSource.size());
    const QByteArray utf8 = source.toUtf8();
    if (m_finishedBytes + utf8.size() > Renderer::kMaximumSourceBytes) {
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

    // Blocks before `cut` are finished: a later block began on a line that can no longer
    // change, so nothing appended can reach back into them. A list or quote just before the
    // last block is kept open all the same (a later line may still join it).
    qsizetype cut = std::max<qsizetype>(blocks.size() - 1, 0);
    if (cut > 0
        && (cmark_node_get_start_line(blocks.at(cut)) > finishedLines(source) || isListOrQuote(blocks.at(cut - 1))))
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
        join(m_finished, m_finished.isEmpty(), m_finished.endsWithLineFeed(), Renderer::renderBlock(blocks.at(i), base),
            base);
        m_finishedNodes += Renderer::countNodes(blocks.at(i), Renderer::kMaximumNodes, 1);
    }
    if (cut > 0) {
        const qsizetype start = lineStart(source, cmark_node_get_start_line(blocks.at(cut)));
        m_finishedSource += source.left(start);
        m_finishedBytes += source.left(start).toUtf8().size();
    }

    AttributedText tail;
    for (qsizetype i = cut; i < blocks.size(); ++i) {
        const bool empty = m_finished.isEmpty() && tail.isEmpty();
        const bool endsWithLineFeed = tail.isEmpty() ? m_finished.endsWithLineFeed() : tail.endsWithLineFeed();
        join(tail, empty, endsWithLineFeed, Renderer::renderBlock(blocks.at(i), base), base);
    }
    const bool empty = m_finished.isEmpty() && tail.isEmpty();
    const bool endsWithLineFeed = tail.isEmpty() ? m_finished.endsWithLineFeed() : tail.endsWithLineFeed();
    if (markdown.endsWith(u'\n') && !empty && !endsWithLineFeed)
        tail.append(QStringLiteral("\n"), base);
    m_tail = tail;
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
