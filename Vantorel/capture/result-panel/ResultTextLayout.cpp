#include "capture/result-panel/ResultTextLayout.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

namespace {

// Wider than any text: the width of a line that never wraps.
constexpr qreal kUnwrappedWidthPoints = 1e7;

// How a line sits in the block, as Qt's document layout places it.
struct LineSpacing {
    qreal advance;  // from this line's top to the next line's
    qreal extent;  // from this line's top to its bottom, when it is the last line
    qreal adjustment;  // how far the line is drawn above its top (fixed and minimum heights)
};

LineSpacing lineSpacing(const QTextLine& line, const QTextBlockFormat& format)
{
    const qreal advance = format.lineHeight(std::ceil(line.ascent() + line.descent() + line.leading()), 1);
    qreal adjustment = 0;
    if (format.lineHeightType() == QTextBlockFormat::FixedHeight)
        adjustment = line.ascent() + std::max(line.leading(), 0.0) - advance * 4 / 5;
    else if (format.lineHeightType() == QTextBlockFormat::MinimumHeight)
        adjustment = line.height() - advance;
    return {advance, std::max(advance, format.lineHeight(line.height(), 1)), adjustment};
}

// From the block's position to the bottom of its last line.
qreal blockHeight(const QTextBlock& block)
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return 0;
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    const LineSpacing spacing = lineSpacing(last, block.blockFormat());
    return last.y() + spacing.adjustment + spacing.extent;
}

struct LineHit {
    QTextBlock block;
    int line = -1;
};

// The line a point at `y` is on: the last line whose top is above it (so a point in the gap
// below a line is on that line), or the first line for a point above them all.
LineHit lineAt(const QTextDocument* document, qreal y)
{
    LineHit hit;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            if (hit.block.isValid() && layout->position().y() + layout->lineAt(i).y() > y)
                return hit;
            hit = {block, i};
        }
    }
    return hit;
}

}  // namespace

ResultTextLayout::ResultTextLayout(QTextDocument* document)
    : QAbstractTextDocumentLayout(document)
{ }

void ResultTextLayout::setExclusion(const QSizeF& size)
{
    const QSizeF exclusion = size.isEmpty() ? QSizeF() : size;
    if (exclusion == m_exclusion)
        return;
    const qreal nearTop = std::max(m_exclusion.height(), exclusion.height());
    m_exclusion = exclusion;
    layOut(-1, -1, nearTop);
}

void ResultTextLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    Q_UNUSED(charsRemoved);
    layOut(from, from + charsAdded, m_exclusion.height());
}

void ResultTextLayout::layOut(int from, int to, qreal nearTop)
{
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    const bool wraps = doc->textWidth() >= 0;
    qreal y = margin;
    qreal widest = 0;
    std::optional<QTextBlockFormat> previousFormat;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        const QTextBlockFormat format = block.blockFormat();
        // Paragraph margins collapse: the larger of the two lies between two paragraphs.
        if (previousFormat)
            y += std::max(format.topMargin(), previousFormat->bottomMargin());
        QTextLayout* layout = block.layout();
        const bool changed = block.position() + block.length() > from && block.position() <= to;
        if (changed || layout->lineCount() == 0 || layout->position().y() < nearTop || y < nearTop)
            layOutBlock(block, format, QPointF(margin, y));
        else
            layout->setPosition(QPointF(margin, y));
        y += blockHeight(block);
        for (int i = 0; !wraps && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            widest = std::max(widest, line.x() + line.naturalTextWidth() + format.rightMargin());
        }
        previousFormat = format;
    }
    const QSizeF size(wraps ? doc->textWidth() : widest + 2 * margin, y + margin);
    if (size != m_size) {
        m_size = size;
        emit documentSizeChanged(size);
    }
    emit update();
}

void ResultTextLayout::layOutBlock(
    const QTextBlock& block, const QTextBlockFormat& format, const QPointF& position) const
{
    const QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    const bool wraps = doc->textWidth() >= 0 && !format.nonBreakableLines();
    const Qt::LayoutDirection direction = block.textDirection();

    QTextOption option = doc->defaultTextOption();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    const Qt::Alignment alignment = format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment()
                                                                                    : option.alignment();
    // A paragraph of right-to-left text keeps to the right where it is aligned to the "left".
    option.setAlignment(QStyle::visualAlignment(direction, alignment));
    if (!wraps) {
        // Without a width to wrap at, each paragraph keeps to its lines and to the left edge.
        option.setWrapMode(QTextOption::ManualWrap);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    }

    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    layout->setPosition(position);

    // Lines run from `left` to `right`, in the layout's coordinates.
    const qreal indent = format.indent() * doc->indentWidth();
    const qreal left = format.leftMargin() + (direction == Qt::RightToLeft ? 0 : indent);
    const qreal right = (wraps ? doc->textWidth() - 2 * margin : kUnwrappedWidthPoints) - format.rightMargin()
        - (direction == Qt::RightToLeft ? indent : 0);
    const bool excludes = wraps && !m_exclusion.isEmpty();
    const qreal exclusionLeft = doc->textWidth() - margin - m_exclusion.width();
    const qreal exclusionBottom = m_exclusion.height() - position.y();

    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        qreal lineLeft = left;
        qreal lineRight = right;
        if (line.lineNumber() == 0) {
            if (direction == Qt::RightToLeft)
                lineRight -= format.textIndent();
            else
                lineLeft += format.textIndent();
        }
        if (excludes && y < exclusionBottom)
            lineRight = std::min(lineRight, exclusionLeft);
        line.setLineWidth(std::max(lineRight - lineLeft, 0.0));
        const LineSpacing spacing = lineSpacing(line, format);
        line.setPosition(QPointF(lineLeft, y - spacing.adjustment));
        y += spacing.advance;
    }
    layout->endLayout();
}

void ResultTextLayout::draw(QPainter* painter, const PaintContext& context)
{
    const QVariant cursorWidthProperty = property("cursorWidth");
    const int cursorWidth = cursorWidthProperty.isValid() ? cursorWidthProperty.toInt() : 1;
    painter->save();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        QTextLayout* layout = block.layout();
        const QRectF bounds = blockBoundingRect(block);
        if (context.clip.isValid() && (bounds.bottom() < context.clip.top() || bounds.top() > context.clip.bottom()))
            continue;
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& selection : context.selections) {
            const int start = std::max(selection.cursor.selectionStart() - block.position(), 0);
            const int end = std::min(selection.cursor.selectionEnd() - block.position(), block.length());
            if (start < end)
                selections.append({start, end - start, selection.format});
        }
        layout->draw(painter, QPointF(), selections, context.clip);
        const int cursor = context.cursorPosition - block.position();
        if (cursor >= 0 && cursor < block.length())
            layout->drawCursor(painter, QPointF(), cursor, cursorWidth);
    }
    painter->restore();
}

int ResultTextLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const
{
    const LineHit hit = lineAt(document(), point.y());
    if (!hit.block.isValid())
        return accuracy == Qt::ExactHit ? -1 : 0;
    const QTextLayout* layout = hit.block.layout();
    const QTextLine line = layout->lineAt(hit.line);
    const QPointF local = point - layout->position();
    if (accuracy == Qt::ExactHit && !line.naturalTextRect().contains(local))
        return -1;
    return hit.block.position() + line.xToCursor(local.x());
}

int ResultTextLayout::pageCount() const
{
    return 1;
}

QSizeF ResultTextLayout::documentSize() const
{
    return m_size;
}

QRectF ResultTextLayout::frameBoundingRect(QTextFrame* frame) const
{
    return frame == document()->rootFrame() ? QRectF(QPointF(), m_size) : QRectF();
}

QRectF ResultTextLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (!block.isValid() || !block.isVisible())
        return QRectF();
    QTextLayout* layout = block.layout();
    // Within an edit, a changed paragraph is laid out only when someone asks for it.
    if (layout->lineCount() == 0)
        layOutBlock(block, block.blockFormat(), layout->position());
    const qreal margin = document()->documentMargin();
    return QRectF(layout->position(), QSizeF(std::max(m_size.width() - 2 * margin, 0.0), blockHeight(block)));
}
