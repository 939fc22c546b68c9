#pragma once

#include <memory>

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

class AttributedText;
class QTextDocument;
class QTextTable;
struct TextTableInfo;

// Writes styled text into a QTextDocument paragraph by paragraph, tables as text tables. A
// document can be written in pieces (each piece but the last ending in a line feed), and
// cut back to a mark so that only the part after it is written again.
class TextDocumentWriter {
public:
    explicit TextDocumentWriter(QTextDocument* document);
    // A writer at the start of `document`, emptied (made first when there is none yet: without
    // undo, without margin).
    static std::unique_ptr<TextDocumentWriter> startAfresh(std::unique_ptr<QTextDocument>& document);

    void write(const AttributedText& text);

    // Where the next paragraph goes, and what the writer needs to carry on from there.
    struct Mark {
        int position = 0;
        bool reuseBlock = true;
        // The formats of the block holding the mark, as they were then.
        QTextBlockFormat blockFormat;
        QTextCharFormat blockCharFormat;
    };
    Mark mark() const;
    // Removes everything written after `mark`.
    void truncate(const Mark& mark);

private:
    QTextDocument* m_document;
    QTextCursor m_cursor;
    // The next paragraph fills the current empty block (at the start, and after a table)
    // instead of opening a new one.
    bool m_reuseBlock = true;
    const TextTableInfo* m_currentTable = nullptr;
    QTextTable* m_table = nullptr;
};
