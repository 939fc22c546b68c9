#include "answer-rendering/ConversationAnswerStream.h"

#include <QTextDocument>

#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMathTokenizer.h"

ConversationAnswerStream::ConversationAnswerStream() = default;
ConversationAnswerStream::~ConversationAnswerStream() = default;

void ConversationAnswerStream::reset()
{
    m_tokenPrefix.clear();
    m_scan = {};
    m_markdown.reset();
    clearFinished();
    m_tail = {};
    m_document.invalidate();
}

void ConversationAnswerStream::clearFinished()
{
    m_finished = {};
    m_finishedSourceLength = 0;
    m_finishedMatches = 0;
    m_finishedGeneration = m_markdown.generation();
    ++m_generation;
}

void ConversationAnswerStream::update(const QString& answer)
{
    m_document.invalidate();
    if (answer.size() > ConversationAnswerText::kMaximumMarkdownLength) {
        m_markdown.reset();
        clearFinished();
        m_tail = {};
        m_tail.append(answer, ConversationAnswerText::plainAnswerAttributes());
        return;
    }
    // The prefix must not occur in the answer itself, or its text would read as tokens.
    if (m_tokenPrefix.isEmpty() || answer.contains(m_tokenPrefix)) {
        m_tokenPrefix = ConversationMathTokenizer::makeTokenPrefix();
        m_markdown.reset();
    }
    // Only the part after the last line that more text cannot change is scanned again.
    const ConversationMathTokenizer::Result tokenized = ConversationMathTokenizer::tokenize(
        answer, m_tokenPrefix, m_scan);
    m_markdown.update(tokenized.text);

    // The finished rendering only grows by whole blocks while its generation stays, and no
    // token spans two blocks: only what was added needs its tokens swapped.
    const AttributedText& finished = m_markdown.finishedText();
    if (m_markdown.generation() != m_finishedGeneration || finished.length() < m_finishedSourceLength)
        clearFinished();
    if (finished.length() > m_finishedSourceLength) {
        int matches = 0;
        m_finished.append(ConversationAnswerText::withFormulaImages(
            finished.mid(m_finishedSourceLength), tokenized, m_finishedMatches, &matches));
        m_finishedMatches += matches;
        m_finishedSourceLength = finished.length();
    }
    m_tail = ConversationAnswerText::withFormulaImages(m_markdown.tailText(), tokenized, m_finishedMatches);
}

AttributedText ConversationAnswerStream::attributedText() const
{
    AttributedText text = m_finished;
    text.append(m_tail);
    return text;
}

QTextDocument& ConversationAnswerStream::document()
{
    return m_document.document(m_finished, m_tail, m_generation);
}
