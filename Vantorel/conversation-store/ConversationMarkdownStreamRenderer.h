#pragma once

#include <memory>

#include <QString>

#include "conversation-store/AttributedText.h"
#include "conversation-store/StreamedTextDocument.h"

class QTextDocument;

// Renders an answer that grows while it streams, with the same result as
// ConversationMarkdownRenderer::attributedMarkdown of the whole text, at a cost that does not
// grow with the part already finished. The rendering of top-level blocks that can no longer
// change is kept; each update parses and renders again only from the last block that still
// can. A text that does not continue the previous one starts afresh.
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

private:
    void clearFinished();
    void renderWhole(const AttributedText& text);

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

    StreamedTextDocument m_document;
};
