/*
 * Builds the clipboard data for a copied selection by editing a throwaway document, not the one on
 * screen. The selection is inserted into that document, continuation blocks are joined, formulas
 * become their source text and colours are removed, in that order, because each step works on the
 * result of the one before. HTML and Markdown are then written from a fragment of the edited
 * document and OpenDocument from the document itself, while flavours not rewritten here are copied
 * from the view's own data.
 */
#include "conversation-view/ConversationCopyData.h"

#include <QBuffer>
#include <QList>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>
#include <QTextFrame>
#include <QTextTable>

#include "answer-rendering/ConversationAnswerText.h"
#include "answer-rendering/ConversationMathTextObject.h"
#include "answer-rendering/TextDocumentWriter.h"

namespace ConversationCopyData {

namespace {

constexpr auto kHtml = "text/html";
constexpr auto kMarkdown = "text/markdown";
constexpr auto kOpenDocument = "application/vnd.oasis.opendocument.text";

// Each rendered formula (one object character per formula) becomes its source, in the
// surrounding character format without the object.
void replaceFormulasBySources(QTextDocument& document)
{
    // One object character to replace: its absolute document position, the text to put there and
    // the format that text gets.
    struct Formula {
        int position;
        QString source;
        QTextCharFormat format;
    };
    QList<Formula> formulas;
    // Positions are only collected in this pass; inserting text here would change the blocks and
    // fragments being walked.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            const QVariant source = piece.charFormat().property(ConversationMathTextObject::kMathSourceProperty);
            if (!piece.isValid() || source.typeId() != QMetaType::QString)
                continue;
            // Keeping the rest of the format lets the source take on the surrounding font and
            // size. The object type, the formula properties and the tooltip must go, or the
            // inserted text would still be marked as a formula.
            QTextCharFormat format = piece.charFormat();
            format.setObjectType(QTextFormat::NoObject);
            format.clearProperty(ConversationMathTextObject::kMathSourceProperty);
            format.clearProperty(ConversationMathTextObject::kAttachmentProperty);
            format.clearProperty(QTextFormat::TextToolTip);
            const QString text = piece.text();
            // Neighbouring characters with equal formats share one fragment, so a fragment can
            // hold the same formula twice. With object characters at 10 and 11 this records two
            // entries, and replacing 11 first leaves 10 valid.
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text.at(i) == QChar::ObjectReplacementCharacter)
                    formulas.append(Formula {piece.position() + int(i), source.toString(), format});
            }
        }
    }
    // Last first, so the positions still to be replaced stay where they were.
    for (auto it = formulas.crbegin(); it != formulas.crend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        // The selection spans exactly the one object character, which insertText then replaces.
        cursor.setPosition(it->position + 1, QTextCursor::KeepAnchor);
        cursor.insertText(it->source, it->format);
    }
}

// Recurses through the child frames, because a table is itself a frame and its cells can hold
// further tables. A frame that is not a table is only passed through on the way to its children.
void takeColoursOff(QTextFrame* frame)
{
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        QTextTableFormat format = table->format();
        // Only the brushes are cleared; border widths and styles stay, so the table keeps its
        // lines in the receiver's default colour.
        format.clearProperty(QTextFormat::FrameBorderBrush);
        format.clearBackground();
        table->setFormat(format);
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextCharFormat cellFormat = cell.format();
                cellFormat.clearBackground();
                // Each side of a cell has its own border brush, separate from the table's frame
                // brush cleared above.
                cellFormat.clearProperty(QTextFormat::TableCellLeftBorderBrush);
                cellFormat.clearProperty(QTextFormat::TableCellTopBorderBrush);
                cellFormat.clearProperty(QTextFormat::TableCellRightBorderBrush);
                cellFormat.clearProperty(QTextFormat::TableCellBottomBorderBrush);
                cell.setFormat(cellFormat);
            }
        }
    }
    for (QTextFrame* child : frame->childFrames())
        takeColoursOff(child);
}

// Drops every foreground and background colour: of characters, blocks, tables and cells.
void takeColoursOff(QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor blockCursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        if (blockFormat.hasProperty(QTextFormat::BackgroundBrush)) {
            blockFormat.clearBackground();
            blockCursor.setBlockFormat(blockFormat);
        }
        // An empty paragraph has no fragments, so the loop below would never reach its format; the
        // block's own character format is cleared here.
        QTextCharFormat blockCharFormat = block.charFormat();
        blockCharFormat.clearForeground();
        blockCharFormat.clearBackground();
        blockCursor.setBlockCharFormat(blockCharFormat);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            QTextCharFormat format = piece.charFormat();
            if (!format.hasProperty(QTextFormat::ForegroundBrush) && !format.hasProperty(QTextFormat::BackgroundBrush))
                continue;
            format.clearForeground();
            format.clearBackground();
            QTextCursor cursor(&document);
            cursor.setPosition(piece.position());
            cursor.setPosition(piece.position() + piece.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    // Tables and cells keep their formats apart from the text blocks, so they need this second
    // walk from the root frame.
    takeColoursOff(document.rootFrame());
}

// Names the format outright, since a buffer has no file name to derive it from. Returns an empty
// array when the writer reports failure.
QByteArray openDocument(QTextDocument& document)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QTextDocumentWriter writer(&buffer, "ODF");
    return writer.write(&document) ? buffer.data() : QByteArray();
}

}  // namespace

// The caller owns the returned object, which has no parent.
QMimeData* make(const QMimeData& base, const QTextDocumentFragment& selection)
{
    QTextDocument document;
    QTextCursor(&document).insertFragment(selection);
    // A long paragraph is shown as several blocks; the copy has it whole.
    const int blocks = document.blockCount();
    TextDocumentWriter::joinContinuations(document);
    // Compared before the formulas are replaced, because a line feed in a source makes insertText
    // start a new block and would upset the count. Going from 5 blocks to 3, for example, sets
    // this to true.
    const bool joined = document.blockCount() != blocks;
    replaceFormulasBySources(document);
    // Runs after the replacement because the inserted sources carry the colours of the text around
    // them.
    takeColoursOff(document);
    // Taken once all edits are done, so HTML and Markdown both show the finished text.
    const QTextDocumentFragment copy(&document);

    auto* data = new QMimeData;
    // Goes by the formats `base` offers, so a rich flavour it lacks is not added. Plain text is
    // first copied unchanged and then overwritten below when blocks were joined or the selection
    // holds a formula.
    for (const QString& format : base.formats()) {
        if (format == QLatin1String(kHtml))
            data->setHtml(copy.toHtml());
        else if (format == QLatin1String(kMarkdown))
            data->setData(format, copy.toMarkdown().toUtf8());
        else if (format == QLatin1String(kOpenDocument))
            data->setData(format, openDocument(document));
        else
            data->setData(format, base.data(format));
    }
    // Text without formulas keeps the plain text exactly as the view wrote it.
    if (joined)
        data->setText(document.toPlainText());
    else if (ConversationAnswerText::hasMathSource(selection))
        data->setText(ConversationAnswerText::copyText({selection}));
    return data;
}

}  // namespace ConversationCopyData
