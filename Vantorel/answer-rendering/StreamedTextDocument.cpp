#include "answer-rendering/StreamedTextDocument.h"

#include <QTextCursor>
#include <QTextDocument>

StreamedTextDocument::StreamedTextDocument() = default;
StreamedTextDocument::~StreamedTextDocument() = default;

QTextDocument& StreamedTextDocument::document(
    const AttributedText& finished, const AttributedText& tail, quint64 generation)
{
    if (m_document && m_current)
        return *m_document;
    if (!m_document || m_generation != generation || m_written > finished.length()) {
        m_writer = TextDocumentWriter::startAfresh(m_document);
        m_mark = m_writer->mark();
        m_generation = generation;
        m_written = 0;
    }
    // One edit block: the layout runs once, at its end.
    QTextCursor batch(m_document.get());
    batch.beginEditBlock();
    m_writer->truncate(m_mark);
    // The fixed part ends at a line feed of the finished text; what follows it (an unfinished
    // paragraph, then the tail) is written again on every update.
    const qsizetype fixedEnd = finished.lastLineFeedEnd();
    if (fixedEnd > m_written) {
        m_writer->write(finished.mid(m_written, fixedEnd - m_written));
        m_written = fixedEnd;
        m_mark = m_writer->mark();
    }
    AttributedText rest = finished.mid(m_written);
    rest.append(tail);
    m_writer->write(rest);
    batch.endEditBlock();
    m_current = true;
    return *m_document;
}
