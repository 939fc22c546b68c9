#include "conversation-store/ConversationAnswerStream.h"

#include <QTextCursor>
#include <QTextDocument>

#include "conversation-store/ConversationAnswerText.h"
#include "conversation-store/ConversationMathTokenizer.h"

ConversationAnswerStream::ConversationAnswerStream() = default;
ConversationAnswerStream::~ConversationAnswerStream() = default;

void ConversationAnswerStream::reset()
{
    m_tokenPrefix.clear();
    m_scan = {};
    m_markdown.reset();
    clearFinished();
    m_tail = {};
    m_documentCurrent = false;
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
    m_documentCurrent = false;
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
    syncDocument();
    return *m_document;
}

void ConversationAnswerStream::syncDocument()
{
    if (m_document && m_documentCurrent)
        return;
    if (!m_document || m_documentGeneration != m_generation || m_documentFinished > m_finished.length()) {
        if (!m_document) {
            m_document = std::make_unique<QTextDocument>();
            m_document->setUndoRedoEnabled(false);
        }
        m_document->clear();
        m_document->setDocumentMargin(0);
        m_writer = std::make_unique<TextDocumentWriter>(m_document.get());
        m_documentMark = m_writer->mark();
        m_documentGeneration = m_generation;
        m_documentFinished = 0;
    }
    // One edit block: the layout runs once, at its end.
    QTextCursor batch(m_document.get());
    batch.beginEditBlock();
    m_writer->truncate(m_documentMark);
    // The fixed part ends at a line feed of the finished text; what follows it is written
    // again on every update.
    const qsizetype fixedEnd = m_finished.lastLineFeedEnd();
    if (fixedEnd > m_documentFinished) {
        m_writer->write(m_finished.mid(m_documentFinished, fixedEnd - m_documentFinished));
        m_documentFinished = fixedEnd;
        m_documentMark = m_writer->mark();
    }
    AttributedText rest = m_finished.mid(m_documentFinished);
    rest.append(m_tail);
    m_writer->write(rest);
    batch.endEditBlock();
    m_documentCurrent = true;
}
