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
//
// Qt lays out a block whole whenever it changes, and breaking a word longer than the line
// costs it time in the square of the word's length. A paragraph longer than
// kMaximumBlockLength is therefore written as several blocks, each after the first marked as
// continuing the one before it (at a white space where one is near, without space between
// them). joinContinuations() makes such a document's paragraphs whole again (copies). For the
// same reason a long table is written as several text tables of kTableRowsPerChunk rows each,
// one below the other with the same columns.
class TextDocumentWriter {
public:
    static constexpr qsizetype kMaximumBlockLength = 4'096;
    // Set (true) on the block format of a block that continues the paragraph before it.
    static constexpr int kContinuationProperty = QTextFormat::UserProperty + 172;
    static constexpr int kTableRowsPerChunk = 8;

    explicit TextDocumentWriter(QTextDocument* document);
    // A writer at the start of `document`, emptied (made first when there is none yet: without
    // undo, without margin).
    static std::unique_ptr<TextDocumentWriter> startAfresh(std::unique_ptr<QTextDocument>& document);

    void write(const AttributedText& text);
    // Adds `text`, which holds no line feed and no table cell, to the end of the paragraph
    // written last.
    void append(const AttributedText& text);
    // Merges every continuation block of `document` into the block before it.
    static void joinContinuations(QTextDocument& document);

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
    // Inserts `text` with `format` at the cursor, opening continuation blocks where the block
    // would grow past kMaximumBlockLength.
    void insertText(const QString& text, const QTextCharFormat& format);
    void continueParagraph();

    QTextDocument* m_document;
    QTextCursor m_cursor;
    // The next paragraph fills the current empty block (at the start, and after a table)
    // instead of opening a new one.
    bool m_reuseBlock = true;
    const TextTableInfo* m_currentTable = nullptr;
    // The first row of the table that m_table holds.
    int m_tableFirstRow = 0;
    QTextTable* m_table = nullptr;
};
