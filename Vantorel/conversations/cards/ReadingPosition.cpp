/*
 * Converts between a scroll offset and a place in the text. Reading finds the laid-out line at the
 * visible top and keeps its first character and the distance scrolled into it; restoring looks up
 * the line that now holds that character and adds the distance back. Both force the full layout
 * first and share the same line lookup.
 */
#include "conversations/cards/ReadingPosition.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// The top of `line` of `block` in document coordinates.
double lineTop(QTextDocument* document, const QTextBlock& block, const QTextLine& line)
{
    const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
    // A line's y is relative to its block's layout, so the block's place in the document is added
    // and the layout's own top taken off.
    return blockRect.top() - block.layout()->boundingRect().top() + line.y();
}

// The text length of the document, without its closing paragraph separator.
qint64 textLength(QTextDocument* document)
{
    return std::max(document->characterCount() - 1, 0);
}

// The laid-out line holding `position`, or the block's last line when the position lies past it.
QTextLine lineAt(const QTextBlock& block, int position)
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    return line.isValid() ? line : layout->lineAt(layout->lineCount() - 1);
}

}  // namespace

ReadingPosition ReadingPosition::read(QTextDocument* document, double visibleTop)
{
    if (!document || textLength(document) == 0)
        return {};
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // Forces the layout of the whole text.
    const double height = layout->documentSize().height();
    const double margin = document->documentMargin();
    // A non-finite top counts as 0. With a margin of 4, a top of 0 is read at y = 4; the inner max
    // keeps the bounds in order for clamp.
    const double y = std::clamp(std::isfinite(visibleTop) ? visibleTop : 0.0, margin, std::max(height, margin));
    int position = layout->hitTest(QPointF(0, y), Qt::FuzzyHit);
    if (position < 0)
        position = int(textLength(document));
    position = std::clamp(position, 0, int(textLength(document)));
    const QTextBlock block = document->findBlock(position);
    const QTextLine line = lineAt(block, position);
    if (!block.isValid() || !line.isValid())
        return {};
    ReadingPosition result;
    result.firstVisibleCharacter = block.position() + line.textStart();
    result.firstVisibleLineOffset = std::max(y - lineTop(document, block, line), 0.0);
    return result;
}

double ReadingPosition::scrollOffset(QTextDocument* document) const
{
    if (!document || textLength(document) == 0)
        return 0;
    document->documentLayout()->documentSize();
    // The text has at least one character here, so the upper bound is never negative: a length of
    // 10 allows 0 to 9.
    const int position = int(std::clamp<qint64>(firstVisibleCharacter, 0, textLength(document) - 1));
    const QTextBlock block = document->findBlock(position);
    const QTextLine line = lineAt(block, position);
    if (!block.isValid() || !line.isValid())
        return 0;
    const double offset = std::isfinite(firstVisibleLineOffset) ? firstVisibleLineOffset : 0.0;
    // With a line top of 100, a height of 20 and a stored offset of 25, the result is 100 + 19 =
    // 119, still inside the line.
    return lineTop(document, block, line) + std::min(offset, std::max(line.height() - 1, 0.0));
}
