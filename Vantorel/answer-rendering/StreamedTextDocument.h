#pragma once

#include <memory>

#include <QtGlobal>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/TextDocumentWriter.h"

class QTextDocument;

// A text document kept in step with a text that streams in as a finished part, which only
// grows while its generation stays, and a tail after it. Each update writes again only what
// follows the last line feed written of the finished part; a new generation, or a finished part
// shorter than what was written, writes the whole text afresh.
class StreamedTextDocument {
public:
    StreamedTextDocument();
    ~StreamedTextDocument();

    // The text changed: the next document() writes it.
    void invalidate() { m_current = false; }
    // The document holding `finished` followed by `tail`.
    QTextDocument& document(const AttributedText& finished, const AttributedText& tail, quint64 generation);

private:
    std::unique_ptr<QTextDocument> m_document;
    std::unique_ptr<TextDocumentWriter> m_writer;
    TextDocumentWriter::Mark m_mark;
    quint64 m_generation = 0;
    // Characters of the finished part written before m_mark (always up to a line feed).
    qsizetype m_written = 0;
    bool m_current = false;
};
