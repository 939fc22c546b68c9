#include "AttributedText.h"

#include <map>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

void AttributedText::append(const QString& text, const TextAttributes& attributes)
{
    if (text.isEmpty())
        return;
    m_length += text.size();
    // Merging keeps the runs independent of how the text was cut up: "ab" and "a" then "b" with
    // equal attributes give the same single run, so the two texts compare equal.
    if (!m_runs.isEmpty() && m_runs.last().attributes == attributes) {
        m_runs.last().text += text;
        return;
    }
    m_runs.append(TextRun{text, attributes});
}

void AttributedText::append(const AttributedText& other)
{
    for (const TextRun& run : other.m_runs)
        append(run.text, run.attributes);
}

bool AttributedText::endsWithLineFeed() const
{
    // Only the last run needs a look, since append never stores an empty one.
    return !m_runs.isEmpty() && m_runs.last().text.endsWith(u'\n');
}

QString AttributedText::string() const
{
    QString text;
    text.reserve(m_length);
    for (const TextRun& run : m_runs)
        text += run.text;
    return text;
}

// Rebuilds the runs, cutting the one that holds the first line feed. "a\nb" becomes "a\n" with its
// old style and "b" with the new one. The characters stay the same, so m_length remains right;
// text without a line feed is left as it was.
void AttributedText::setParagraphStyleAfterFirstLineFeed(const ParagraphStyle& style)
{
    QList<TextRun> runs;
    bool seen = false;
    for (const TextRun& run : m_runs) {
        if (seen) {
            TextRun changed = run;
            changed.attributes.paragraph = style;
            runs.append(changed);
            continue;
        }
        const qsizetype feed = run.text.indexOf(u'\n');
        if (feed < 0) {
            runs.append(run);
            continue;
        }
        seen = true;
        runs.append(TextRun{run.text.left(feed + 1), run.attributes});
        // A line feed at the very end of the run leaves no rest, and an empty run must not enter
        // the list.
        if (feed + 1 < run.text.size()) {
            TextRun rest{run.text.mid(feed + 1), run.attributes};
            rest.attributes.paragraph = style;
            runs.append(rest);
        }
    }
    m_runs = runs;
}

namespace {

QTextCharFormat charFormat(const TextAttributes& a)
{
    QTextCharFormat format;
    QFont font = a.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    // Qt rejects a pixel size of zero or less, so a size such as 0.3, which rounds to 0, is raised
    // to 1.
    font.setPixelSize(qMax(1, qRound(a.pointSize)));
    font.setWeight(a.medium ? QFont::Medium : QFont::Normal);
    font.setItalic(a.italic);
    format.setFont(font);
    if (a.foreground.isValid())
        format.setForeground(a.foreground);
    if (a.background)
        format.setBackground(*a.background);
    if (a.link) {
        format.setAnchor(true);
        format.setAnchorHref(a.link->toString(QUrl::FullyEncoded));
    }
    format.setFontUnderline(a.underline);
    format.setFontStrikeOut(a.strikethrough);
    return format;
}

QTextBlockFormat blockFormat(const ParagraphStyle& p)
{
    QTextBlockFormat format;
    if (p.lineSpacing > 0)
        format.setLineHeight(p.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setBottomMargin(p.paragraphSpacing);
    format.setLeftMargin(p.headIndent);
    // Qt counts the text indent from the left margin, while the style gives both indents from the
    // same edge. A head indent of 20 with a first line at 8 gives a margin of 20 and an indent of
    // -12.
    format.setTextIndent(p.firstLineHeadIndent - p.headIndent);
    if (p.alignment)
        format.setAlignment(*p.alignment);
    return format;
}

struct Paragraph {
    QList<TextRun> runs;
    ParagraphStyle style;
};

}  // namespace

std::unique_ptr<QTextDocument> AttributedText::toDocument() const
{
    // Split into paragraphs at line feeds; each takes the style of its first run.
    QList<Paragraph> paragraphs(1);
    bool styled = false;
    for (const TextRun& run : m_runs) {
        qsizetype start = 0;
        while (start <= run.text.size()) {
            const qsizetype feed = run.text.indexOf(u'\n', start);
            const QString piece = run.text.mid(start, feed < 0 ? -1 : feed - start);
            // The style is taken even when the piece is empty, so a blank line keeps the style of
            // the run holding its line feed.
            if (!styled) {
                paragraphs.last().style = run.attributes.paragraph;
                styled = true;
            }
            if (!piece.isEmpty())
                paragraphs.last().runs.append(TextRun{piece, run.attributes});
            if (feed < 0)
                break;
            paragraphs.append(Paragraph{});
            styled = false;
            start = feed + 1;
            // After a line feed that ends the run, the new paragraph stays unstyled so that the
            // next run can style it. Another round would give it this run's style and keep it from
            // being dropped as the trailing empty one.
            if (start == run.text.size())
                break;
        }
    }
    // The line feed ending the last paragraph leaves no empty paragraph behind it.
    if (paragraphs.size() > 1 && paragraphs.last().runs.isEmpty() && !styled)
        paragraphs.removeLast();

    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    QTextCursor cursor(document.get());
    bool first = true;
    bool afterTable = false;
    const TextTableInfo* currentInfo = nullptr;
    QTextTable* table = nullptr;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& paragraph = paragraphs.at(i);
        const ParagraphStyle& style = paragraph.style;
        if (style.table) {
            // Tables are told apart by address, not by content: two adjacent tables with equal
            // column counts remain two. An ordinary paragraph clears currentInfo.
            if (style.table.get() != currentInfo) {
                int rows = 0;
                // The row count is not stored, so it comes from the paragraphs that follow with
                // the same table: a highest row index of 2 makes 3 rows.
                for (qsizetype j = i; j < paragraphs.size() && paragraphs.at(j).style.table == style.table; ++j)
                    rows = std::max(rows, paragraphs.at(j).style.row + 1);
                // A table after text needs a block of its own; at the start or right after another
                // table the cursor already stands in an empty one.
                if (!first && !afterTable)
                    cursor.insertBlock();
                afterTable = false;
                QTextTableFormat format;
                format.setBorderCollapse(true);
                format.setBorder(0.5);
                format.setBorderBrush(QColor(255, 255, 255, qRound(255 * 0.16)));
                format.setCellPadding(4);
                format.setCellSpacing(0);
                format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
                QList<QTextLength> widths;
                for (int c = 0; c < style.table->columns; ++c)
                    widths.append(QTextLength(QTextLength::PercentageLength, 100.0 / style.table->columns));
                format.setColumnWidthConstraints(widths);
                table = cursor.insertTable(rows, style.table->columns, format);
                currentInfo = style.table.get();
            }
            QTextTableCell cell = table->cellAt(style.row, style.column);
            if (style.header) {
                QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                cellFormat.setBackground(QColor(255, 255, 255, qRound(255 * 0.055)));
                cell.setFormat(cellFormat);
            }
            QTextCursor cellCursor = cell.lastCursorPosition();
            // A block length above 1 means the cell already holds text, as the length counts the
            // block's separator. A further paragraph for the same cell then gets a new block.
            if (cellCursor.block().length() > 1)
                cellCursor.insertBlock();
            cellCursor.setBlockFormat(blockFormat(style));
            for (const TextRun& run : paragraph.runs)
                cellCursor.insertText(run.text, charFormat(run.attributes));
            // The cursor moves from the last cell to the block that Qt keeps behind a table, ready
            // for whatever comes next.
            cursor = table->lastCursorPosition();
            cursor.movePosition(QTextCursor::NextBlock);
            first = false;
            afterTable = true;
            continue;
        }
        currentInfo = nullptr;
        // The document's first block and the block behind a table already exist and are empty, so
        // they are formatted in place; inserting one would leave a blank line above the text.
        if (first || afterTable)
            cursor.setBlockFormat(blockFormat(style));
        else
            cursor.insertBlock(blockFormat(style));
        first = false;
        afterTable = false;
        for (const TextRun& run : paragraph.runs)
            cursor.insertText(run.text, charFormat(run.attributes));
    }
    return document;
}
