/*
 * Gives Qt's text layout the size of an inline formula and paints the formula into the room
 * reserved for it. Both paths compute the same placement from the attachment in the character
 * format and the document's width, so the baseline used for painting agrees with the one used for
 * layout. install() has to run on a document before its formula objects can be measured or drawn.
 */
#include "answer-rendering/ConversationMathTextObject.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextDocument>

#include "answer-rendering/ConversationMathAttachment.h"

namespace {

struct Placement {
    QRectF bounds;
    // Half the x-height Qt centres an AlignMiddle object on.
    double halfX = 0;
    double height = 0;
};

Placement placementOf(QTextDocument* document, const QTextFormat& format)
{
    Placement placement;
    const ConversationMathAttachment attachment =
        format.property(ConversationMathTextObject::kAttachmentProperty).value<ConversationMathAttachment>();
    std::optional<double> containerWidth;
    // A document with no wrapping width reports -1; containerWidth then stays absent instead of
    // passing on a negative limit.
    if (document && document->textWidth() > 0)
        containerWidth = document->textWidth();
    placement.bounds = attachment.layoutBounds(containerWidth, document ? document->documentMargin() : 0, std::nullopt);
    placement.halfX = QFontMetrics(format.toCharFormat().font()).xHeight() / 2.0;
    // With ascent 10, descent 4 and halfX 3 the height is max(17, 11) = 17: Qt puts 10 above the
    // baseline and 7 below, enough for both sides.
    const double ascent = placement.bounds.height() + placement.bounds.y();
    const double descent = -placement.bounds.y();
    // Qt gives an AlignMiddle object (height + halfX) / 2 above the baseline and the rest
    // below: take the height that covers both sides.
    placement.height = std::max({2 * ascent - placement.halfX, 2 * descent + placement.halfX, 0.0});
    return placement;
}

}  // namespace

void ConversationMathTextObject::install(QTextDocument* document)
{
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // The handler is a child of the document, so finding one means an earlier call registered it.
    if (document->findChild<ConversationMathTextObject*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    layout->registerHandler(kObjectType, new ConversationMathTextObject(document));
}

QSizeF ConversationMathTextObject::intrinsicSize(QTextDocument* document, int, const QTextFormat& format)
{
    const Placement placement = placementOf(document, format);
    return QSizeF(placement.bounds.width(), placement.height);
}

void ConversationMathTextObject::drawObject(
    QPainter* painter, const QRectF& rect, QTextDocument* document, int, const QTextFormat& format)
{
    const ConversationMathAttachment attachment =
        format.property(kAttachmentProperty).value<ConversationMathAttachment>();
    if (attachment.image().isNull())
        return;
    const Placement placement = placementOf(document, format);
    // Repeats Qt's split of the height: with the figures above the baseline lies (17 + 3) / 2 = 10
    // below the top.
    const double baseline = rect.top() + (placement.height + placement.halfX) / 2;
    const double ascent = placement.bounds.height() + placement.bounds.y();
    const QRectF target(rect.left(), baseline - ascent, placement.bounds.width(), placement.bounds.height());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(target, attachment.image());
    painter->restore();
}
