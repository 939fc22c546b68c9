#pragma once

#include <memory>

#include <QString>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/ConversationMarkdownStreamRenderer.h"
#include "answer-rendering/ConversationMathTokenizer.h"
#include "answer-rendering/StreamedTextDocument.h"

class QTextDocument;

// The answer text of an answer that grows while it streams: the same result as
// ConversationAnswerText::makeAnswerText of the whole answer at every update, but with the
// Markdown rendered incrementally. The formula tokens keep one random prefix for the life of
// the answer, so the finished blocks before a formula stay the same text and their rendering,
// formula images included, is kept; a fresh prefix per update would change them every time.
class ConversationAnswerStream {
public:
    ConversationAnswerStream();
    ~ConversationAnswerStream();

    // Renders `answer`, the whole answer so far.
    void update(const QString& answer);
    // The answer text: the finished part followed by the tail. While generation() stays, the
    // finished part only grows at its end, so what a reader took of it stays true; a reader
    // can take the rest from there without copying or comparing the whole text.
    AttributedText attributedText() const;
    const AttributedText& finishedText() const { return m_finished; }
    const AttributedText& tailText() const { return m_tail; }
    quint64 generation() const { return m_generation; }
    // A document holding the last update's text. It is kept between updates and only its
    // changing end is written again.
    QTextDocument& document();
    void reset();

    const ConversationMarkdownStreamRenderer& markdown() const { return m_markdown; }
    const QString& tokenPrefix() const { return m_tokenPrefix; }

private:
    void clearFinished();

    QString m_tokenPrefix;
    // Where the next update's formula scan starts again.
    ConversationMathTokenizer::Resumption m_scan;
    ConversationMarkdownStreamRenderer m_markdown;
    // The finished part with its formulas swapped in: of which Markdown generation, how much
    // of its rendering it covers, and how many formula tokens that held.
    AttributedText m_finished;
    quint64 m_finishedGeneration = 0;
    qsizetype m_finishedSourceLength = 0;
    int m_finishedMatches = 0;
    AttributedText m_tail;
    // Bumped whenever m_finished starts afresh.
    quint64 m_generation = 0;

    StreamedTextDocument m_document;
};
