#pragma once

#include <QString>

#include "conversation-store/AttributedText.h"
#include "conversation-store/ConversationMarkdownStreamRenderer.h"

// The answer text of an answer that grows while it streams: the same result as
// ConversationAnswerText::makeAnswerText of the whole answer at every update, but with the
// Markdown rendered incrementally. The formula tokens keep one random prefix for the life of
// the answer, so the finished blocks before a formula stay the same text and their rendering
// is kept; a fresh prefix per update would change them every time.
class ConversationAnswerStream {
public:
    // Renders `answer`, the whole answer so far.
    void update(const QString& answer);
    const AttributedText& attributedText() const { return m_text; }
    void reset();

    const ConversationMarkdownStreamRenderer& markdown() const { return m_markdown; }
    const QString& tokenPrefix() const { return m_tokenPrefix; }

private:
    QString m_tokenPrefix;
    ConversationMarkdownStreamRenderer m_markdown;
    AttributedText m_text;
};
