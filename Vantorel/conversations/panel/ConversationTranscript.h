#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/ConversationAnswerStream.h"
#include "conversation-store/ConversationMessage.h"
#include "answer-rendering/TextDocumentWriter.h"

class QTextDocument;

// The transcript of a conversation as one text document: the user's questions as plain text,
// the answers rendered from Markdown with their formulas as inline images, a small gap
// between messages. While the last answer
// streams in, only its open end is written again: the messages before it stay as they are,
// and so do the paragraphs of the answer that came out the same as last time. Needs no
// widgets; the panel shows the document in its transcript view.
class ConversationTranscript {
public:
    static constexpr double kGapPointSize = 7;

    ConversationTranscript();
    ~ConversationTranscript();

    QTextDocument* document() const { return m_document.get(); }

    // Renders the messages that have text; false when none has (the document is then left alone).
    bool update(const QList<ConversationMessage>& messages);
    // Replaces everything with one text, rendered as an answer.
    void showSingleText(const QString& text);

    static AttributedText renderQuestion(const QString& text);
    static AttributedText gap();
    // The whole transcript text of `messages`, rendered afresh (the reference for the
    // incremental form, and the pinned snapshot's text).
    static AttributedText transcriptText(const QList<ConversationMessage>& messages);

    // How many characters of the open end were written again by the last update (tests and
    // benchmarks).
    qsizetype lastRewrittenLength() const { return m_lastRewritten; }
    // How many runs of the open end's text, as written before and as rendered now, the last
    // update copied and compared (tests).
    qsizetype lastExaminedRuns() const { return m_lastExaminedRuns; }

private:
    struct PrefixEntry {
        QUuid id;
        ConversationMessageRole role;
        QString text;
        friend bool operator==(const PrefixEntry&, const PrefixEntry&) = default;
    };

    void rebuildPrefix(const QList<ConversationMessage>& prefix, bool withOpenEnd);
    void writeOpenEnd(const ConversationMessage& answer);
    // The common step of a stream: text (and formulas) added after the last run, within its
    // paragraph, or whole paragraphs after a finished one. Writes only what was added; false
    // when the change is of another kind.
    bool appendToOpenEnd(const AttributedText& written, const AttributedText& rendered);
    // Forgets what the open end holds: the next update writes it from the prefix's end.
    void forgetOpenEnd();
    void resetDocument();

    std::unique_ptr<QTextDocument> m_document;
    std::unique_ptr<TextDocumentWriter> m_writer;
    ConversationAnswerStream m_openStream;
    // What the document holds: the messages before the open end, and whether one follows.
    std::optional<QList<PrefixEntry>> m_prefix;
    bool m_prefixHasOpenEnd = false;
    TextDocumentWriter::Mark m_prefixMark;
    // The open end (the last answer) as last written, and the part of it that is fixed:
    // its text from m_openBase on (the length of the stream's finished part then, of which
    // generation), and the document up to m_openFixedMark, which holds m_openFixedLength
    // characters of it.
    std::optional<QUuid> m_openID;
    std::optional<quint64> m_openGeneration;
    qsizetype m_openBase = 0;
    AttributedText m_openWritten;
    TextDocumentWriter::Mark m_openFixedMark;
    qsizetype m_openFixedLength = 0;
    qsizetype m_lastRewritten = 0;
    qsizetype m_lastExaminedRuns = 0;
};
