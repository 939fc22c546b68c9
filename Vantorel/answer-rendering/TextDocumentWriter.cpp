/*
 * Splits styled text at line feeds and writes each paragraph either into a table cell or as a
 * block of its own. Ordinary paragraphs pass through insertText, which opens continuation blocks
 * as they grow; cell text is inserted directly. The cursor and m_reuseBlock carry the position
 * from one write() to the next, and the table members tell whether a row belongs to the text table
 * already open. mark() saves the position and formats, and truncate() restores them and forgets
 * the open table.
 */
#include "answer-rendering/TextDocumentWriter.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

#include "answer-rendering/AttributedText.h"
#include "answer-rendering/ConversationMathTextObject.h"

namespace {

// The text between two line feeds. An empty line has no runs but still carries a style.
struct Paragraph {
    QList<TextRun> runs;
    ParagraphStyle style;
};

// Splits at line feeds; each paragraph takes the style of its first run.
QList<Paragraph> paragraphsOf(const AttributedText& text)
{
    // "a\n" gives one paragraph, and "a\n\n" gives "a" and an empty one: the paragraph opened by
    // the last line feed is dropped at the end.
    QList<Paragraph> paragraphs(1);
    // Tells an empty line, which has taken a style, from a paragraph merely opened by a line feed,
    // which has not.
    bool styled = false;
    for (const TextRun& run : text.runs()) {
        qsizetype start = 0;
        while (start <= run.text.size()) {
            const qsizetype feed = run.text.indexOf(u'\n', start);
            const QString piece = run.text.mid(start, feed < 0 ? -1 : feed - start);
            if (!styled) {
                paragraphs.last().style = run.attributes.paragraph;
                styled = true;
            }
            if (!piece.isEmpty())
                paragraphs.last().runs.append(TextRun {piece, run.attributes});
            if (feed < 0)
                break;
            paragraphs.append(Paragraph {});
            styled = false;
            start = feed + 1;
            // Leaves the new paragraph unstyled for the next run. Another turn would find an empty
            // piece and give it the style of the run that just ended.
            if (start == run.text.size())
                break;
        }
    }
    // The line feed ending the last paragraph leaves no empty paragraph behind it.
    if (paragraphs.size() > 1 && paragraphs.last().runs.isEmpty() && !styled)
        paragraphs.removeLast();
    return paragraphs;
}

}  // namespace

// The writer keeps a plain pointer, so `document` must outlive it. Marks taken by an earlier
// writer do not survive the clearing.
std::unique_ptr<TextDocumentWriter> TextDocumentWriter::startAfresh(std::unique_ptr<QTextDocument>& document)
{
    if (!document) {
        document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
    }
    document->clear();
    document->setDocumentMargin(0);
    return std::make_unique<TextDocumentWriter>(document.get());
}

TextDocumentWriter::TextDocumentWriter(QTextDocument* document)
    : m_document(document)
    , m_cursor(document)
{
    ConversationMathTextObject::install(document);
}

void TextDocumentWriter::write(const AttributedText& text)
{
    // Without this, paragraphsOf() would return one empty paragraph and an empty block would be
    // written.
    if (text.isEmpty())
        return;
    const QList<Paragraph> paragraphs = paragraphsOf(text);
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& paragraph = paragraphs.at(i);
        const ParagraphStyle& style = paragraph.style;
        if (style.table) {
            // Rounds down to the start of the chunk: row 19 gives 19 - 3 = 16, the chunk of rows
            // 16 to 23.
            const int firstRow = style.row - style.row % kTableRowsPerChunk;
            if (style.table.get() != m_currentTable || firstRow != m_tableFirstRow) {
                // The text table is created at its full size, so its rows are counted ahead: if
                // the table ends at row 19, the chunk from 16 gets 4 rows.
                int rows = 0;
                for (qsizetype j = i; j < paragraphs.size() && paragraphs.at(j).style.table == style.table
                     && paragraphs.at(j).style.row < firstRow + kTableRowsPerChunk;
                     ++j)
                    rows = std::max(rows, paragraphs.at(j).style.row + 1 - firstRow);
                // A table placed at the end of a paragraph starts on its own line already; a
                // block inserted first would show as an empty line above it.
                QTextTableFormat format;
                format.setBorderCollapse(true);
                format.setBorder(0.5);
                format.setBorderBrush(QColor(255, 255, 255, qRound(255 * 0.16)));
                format.setCellPadding(4);
                format.setCellSpacing(0);
                format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
                // Equal shares, 25 percent each for four columns, keep the chunks aligned, since
                // each is laid out as a separate table.
                QList<QTextLength> widths;
                for (int c = 0; c < style.table->columns; ++c)
                    widths.append(QTextLength(QTextLength::PercentageLength, 100.0 / style.table->columns));
                format.setColumnWidthConstraints(widths);
                if (firstRow > 0) {
                    // The block between two chunks of one table takes no room.
                    QTextBlockFormat joint;
                    joint.setLineHeight(0, QTextBlockFormat::FixedHeight);
                    m_cursor.setBlockFormat(joint);
                }
                m_table = m_cursor.insertTable(rows, style.table->columns, format);
                m_currentTable = style.table.get();
                m_tableFirstRow = firstRow;
            }
            QTextTableCell cell = m_table->cellAt(style.row - m_tableFirstRow, style.column);
            if (style.header) {
                QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                cellFormat.setBackground(QColor(255, 255, 255, qRound(255 * 0.055)));
                cell.setFormat(cellFormat);
            }
            // A cell can receive several paragraphs. Its first one fills the block the cell was
            // created with; a block's length counts its separator, so 1 means empty.
            QTextCursor cellCursor = cell.lastCursorPosition();
            if (cellCursor.block().length() > 1)
                cellCursor.insertBlock();
            cellCursor.setBlockFormat(AttributedText::blockFormat(style));
            for (const TextRun& run : paragraph.runs)
                cellCursor.insertText(run.text, AttributedText::charFormat(run.attributes));
            // Steps from the last cell into the empty block that follows the table, which the next
            // paragraph or chunk then uses.
            m_cursor = m_table->lastCursorPosition();
            m_cursor.movePosition(QTextCursor::NextBlock);
            m_reuseBlock = true;
            continue;
        }
        m_currentTable = nullptr;
        m_table = nullptr;
        if (m_reuseBlock)
            m_cursor.setBlockFormat(AttributedText::blockFormat(style));
        else
            m_cursor.insertBlock(AttributedText::blockFormat(style));
        m_reuseBlock = false;
        for (const TextRun& run : paragraph.runs)
            insertText(run.text, AttributedText::charFormat(run.attributes));
    }
}

// Unlike write(), opens no paragraph first: the text goes on at the cursor, under the block format
// already there.
void TextDocumentWriter::append(const AttributedText& text)
{
    for (const TextRun& run : text.runs())
        insertText(run.text, AttributedText::charFormat(run.attributes));
}

void TextDocumentWriter::insertText(const QString& text, const QTextCharFormat& format)
{
    // How far back from the limit a white space is looked for to cut at.
    constexpr qsizetype kCutReach = 256;
    qsizetype start = 0;
    while (start < text.size()) {
        // length() includes the block separator: a block of 4,000 characters reports 4,001 and has
        // room for 96 more.
        qsizetype room = kMaximumBlockLength - (m_cursor.block().length() - 1);
        if (room <= 0) {
            continueParagraph();
            room = kMaximumBlockLength;
        }
        // With 5,000 characters for an empty block the cut starts at 4,096. If the last white
        // space in reach is at index 4,000, the cut moves to 4,001: the space stays in this block
        // and 999 characters go to the next.
        qsizetype cut = std::min(text.size(), start + room);
        if (cut < text.size()) {
            // After the last white space near the limit; else at the limit, never between the
            // halves of a surrogate pair.
            for (qsizetype i = cut - 1; i > start && i >= cut - kCutReach; --i) {
                if (text.at(i).isSpace()) {
                    cut = i + 1;
                    break;
                }
            }
            // Requiring more than one unit keeps `start` moving forward on every turn.
            if (cut > start + 1 && text.at(cut - 1).isHighSurrogate())
                --cut;
        }
        m_cursor.insertText(text.mid(start, cut - start), format);
        start = cut;
        // Needed even when the cut came before the limit, as the rest would otherwise fill the
        // room left in this block.
        if (start < text.size())
            continueParagraph();
    }
}

void TextDocumentWriter::continueParagraph()
{
    // Read before the bottom margin is cleared, so the new block inherits that margin and the
    // space after the paragraph stays at its end.
    QTextBlockFormat format = m_cursor.blockFormat();
    QTextBlockFormat before;
    before.setBottomMargin(0);
    m_cursor.mergeBlockFormat(before);
    format.setTopMargin(0);
    format.setTextIndent(0);
    format.setProperty(kContinuationProperty, true);
    m_cursor.insertBlock(format, m_cursor.charFormat());
}

void TextDocumentWriter::joinContinuations(QTextDocument& document)
{
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid();) {
        const QTextBlock next = block.next();
        if (!next.isValid())
            break;
        if (!next.blockFormat().boolProperty(kContinuationProperty)) {
            block = next;
            continue;
        }
        // The paragraph keeps its first block's format, with the spacing after it that the
        // last block had.
        QTextBlockFormat format = block.blockFormat();
        format.setBottomMargin(next.blockFormat().bottomMargin());
        cursor.setPosition(next.position());
        // At the start of a block the previous character is the separator, so deleting it merges
        // the two blocks. Both formats are read before this.
        cursor.deletePreviousChar();
        cursor.setBlockFormat(format);
        // Looks at the merged block again, so a paragraph split into three or more blocks
        // collapses into one.
        block = cursor.block();
    }
}

TextDocumentWriter::Mark TextDocumentWriter::mark() const
{
    // Reusing: the next paragraph fills the current (empty) block, so everything from its
    // start goes. Otherwise the next paragraph opens a block after the current end.
    return Mark {m_reuseBlock ? m_cursor.block().position() : m_cursor.position(), m_reuseBlock, m_cursor.blockFormat(),
        m_cursor.blockCharFormat()};
}

void TextDocumentWriter::truncate(const Mark& mark)
{
    QTextCursor cursor(m_document);
    cursor.setPosition(mark.position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    cursor.setPosition(mark.position);
    // The block at the mark may have changed since: a reused block takes the next paragraph's
    // format, and a continuation clears the bottom margin.
    cursor.setBlockFormat(mark.blockFormat);
    cursor.setBlockCharFormat(mark.blockCharFormat);
    m_cursor = cursor;
    m_reuseBlock = mark.reuseBlock;
    // The open table may have just been removed, which would leave m_table dangling. A table row
    // written next therefore starts a new text table.
    m_currentTable = nullptr;
    m_table = nullptr;
}
