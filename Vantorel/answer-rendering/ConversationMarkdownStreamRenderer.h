#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/StreamedTextDocument.h"

class QTextDocument;
struct cmark_node;

// Renders an answer that grows while it streams, with the same result as
// ConversationMarkdownRenderer::attributedMarkdown of the whole text, at a cost that does not
// grow with the part already finished. The rendering of top-level blocks that can no longer
// change is kept; each update parses and renders again only from the last block that still
// can. A table at the end finishes its rows in chunks of TextDocumentWriter::kTableRowsPerChunk
// as they arrive: later rows are parsed behind the table's header and delimiter lines alone, so
// a long table costs each update its open chunk only. A text that does not continue the
// previous one starts afresh.
class ConversationMarkdownStreamRenderer {
public:
    ConversationMarkdownStreamRenderer();
    ~ConversationMarkdownStreamRenderer();

    // Renders `markdown`, the whole answer so far.
    void update(const QString& markdown);
    // The rendering of the last update: the finished part, kept from update to update (it
    // only grows while the generation stays), and the tail after it.
    AttributedText attributedText() const;
    const AttributedText& finishedText() const { return m_finished; }
    const AttributedText& tailText() const { return m_tail; }
    // A document holding the rendering of the last update. It is kept between updates and
    // only its changing end is written again.
    QTextDocument& document();
    void reset();
    // The length of the source whose rendering is kept from update to update.
    qsizetype finishedSourceLength() const { return m_finishedSource.size(); }
    // Counts the times the kept rendering was dropped and started afresh.
    quint64 generation() const { return m_generation; }

    // The rows (header included) of a table at the end of the finished part whose later rows
    // are still to come; 0 when the finished part ends otherwise.
    int finishedTableRows() const { return m_openTable ? m_openTable->rows : 0; }

private:
    // A table whose first rows are finished: its header and delimiter lines (which parse its
    // later rows as the whole table would), their UTF-8 size, its identity in the rendering and
    // how many of its rows, header included, the finished part holds.
    struct OpenTable {
        QString head;
        qsizetype headBytes = 0;
        std::shared_ptr<const TextTableInfo> info;
        int rows = 0;
    };

    void clearFinished();
    void renderWhole(const AttributedText& text);
    // The rendering of `table`, a table parsed behind the open table's head, as rows of the
    // open table; none when it is not such a continuation.
    std::optional<AttributedText> continuedRows(cmark_node* table, const OpenTable& open) const;
    // Moves the whole chunks of rows of `table` (the first block of the tail, rendered as
    // `rendering`) whose lines are complete into the finished part; answers the rest of the
    // rendering. `parsed` is the parsed text, `consumed` how much of it the finished source
    // covers (moved on).
    AttributedText finishTableRows(
        cmark_node* table, const AttributedText& rendering, const QString& parsed, qsizetype& consumed);

    // The source, rendering, node count and UTF-8 size of the finished blocks.
    QString m_finishedSource;
    AttributedText m_finished;
    int m_finishedNodes = 0;
    qsizetype m_finishedBytes = 0;
    // What follows the finished part: the separating line feed, the blocks that may still
    // change, and the final line feed.
    AttributedText m_tail;
    // Bumped whenever the finished part starts afresh.
    quint64 m_generation = 0;
    std::optional<OpenTable> m_openTable;

    StreamedTextDocument m_document;
};
