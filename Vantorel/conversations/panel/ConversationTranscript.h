#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "conversation-store/AttributedText.h"
#include "conversation-store/ConversationMarkdownStreamRenderer.h"
#include "conversation-store/ConversationMessage.h"
#include "conversation-store/TextDocumentWriter.h"

class QTextDocument;

// The transcript of a conversation as one text document: the user's questions as plain text,
// the answers rendered from Markdown, a small gap between messages. While the last answer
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

    // The one rendering of an answer's Markdown for every conversation surface. `renderer` keeps
    // what it can of an answer that grows between calls.
    static AttributedText renderAnswer(ConversationMarkdownStreamRenderer& renderer, const QString& markdown);
    static AttributedText renderQuestion(const QString& text);
    static AttributedText gap();
    // The whole transcript text of `messages`, rendered afresh (the reference for the
    // incremental form, and the pinned snapshot's text).
    static AttributedText transcriptText(const QList<ConversationMessage>& messages);

    // How many characters of the open end were written again by the last update (tests and
    // benchmarks).
    qsizetype lastRewrittenLength() const { return m_lastRewritten; }

private:
    struct PrefixEntry {
        QUuid id;
        ConversationMessageRole role;
        QString text;
        friend bool operator==(const PrefixEntry&, const PrefixEntry&) = default;
    };

    void rebuildPrefix(const QList<ConversationMessage>& prefix, bool withOpenEnd);
    void writeOpenEnd(const ConversationMessage& answer);
    // The common step of a stream: text added to the last run, within its paragraph. Writes
    // only that text; false when the change is of another kind.
    bool appendToOpenEnd(const AttributedText& rendered);
    void resetDocument();

    std::unique_ptr<QTextDocument> m_document;
    std::unique_ptr<TextDocumentWriter> m_writer;
    ConversationMarkdownStreamRenderer m_openRenderer;
    // What the document holds: the messages before the open end, and whether one follows.
    std::optional<QList<PrefixEntry>> m_prefix;
    bool m_prefixHasOpenEnd = false;
    TextDocumentWriter::Mark m_prefixMark;
    // The open end (the last answer) as last written, and the part of it that is fixed.
    std::optional<QUuid> m_openID;
    AttributedText m_openWritten;
    TextDocumentWriter::Mark m_openFixedMark;
    qsizetype m_openFixedLength = 0;
    qsizetype m_lastRewritten = 0;
};
