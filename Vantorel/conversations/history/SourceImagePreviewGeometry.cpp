/*
 * Computes the frames and magnifications of the preview from plain numbers. An image's pixels
 * first become a point size, which fittedSize() shrinks to the screen; besideParentFrame() or
 * onScreenFrame() then finds its place, and resizedFrame() answers edge and corner drags.
 * Placement relies on clamp(), which moves a frame inside its bounds and cuts it down if it is
 * larger. The functions keep no state, so each result depends on the arguments alone.
 */
#include "conversations/history/SourceImagePreviewGeometry.h"

#include <algorithm>
#include <cmath>

#include "shell/LocalizedText.h"

namespace SourceImagePreviewGeometry {

namespace {

// Also rejects NaN and infinity, so that callers can divide by either side.
bool isPositive(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}

qreal area(const QRectF& rect)
{
    return rect.isValid() ? rect.width() * rect.height() : 0;
}

QRectF inset(const QRectF& rect, qreal by)
{
    return rect.adjusted(by, by, -by, -by);
}

}  // namespace

QSizeF imagePointSize(QSize pixels, std::optional<QSizeF> stored, std::optional<qreal> dotsPerInch, qreal screenScale)
{
    const qreal w = pixels.width(), h = pixels.height();
    if (stored && isPositive(*stored) && w > 0 && h > 0) {
        // Compares shapes, not sizes: 1440 × 900 stored for 2880 × 1800 pixels gives a ratio of 1
        // and is kept, while 1440 × 800 gives 1.125 and is ignored.
        const qreal ratio = (stored->width() / stored->height()) / (w / h);
        if (std::abs(ratio - 1) < kAspectTolerance)
            return *stored;
    }
    qreal scale = 1;
    // 72 dots per inch means one pixel per point, so 144 gives a scale of 2 and 2880 × 1800 pixels
    // become 1440 × 900 points.
    if (dotsPerInch && std::isfinite(*dotsPerInch) && *dotsPerInch > 72 && *dotsPerInch <= 576)
        scale = *dotsPerInch / 72;
    else if (std::isfinite(screenScale) && screenScale > 0)
        scale = screenScale;
    return QSizeF(w / scale, h / scale);
}

QSizeF fittedSize(QSizeF size, const QRectF& visible)
{
    if (!isPositive(size))
        return QSizeF(1, 1);
    const qreal aw = visible.width() - 2 * kScreenMarginPoints;
    const qreal ah = visible.height() - 2 * kScreenMarginPoints;
    // One factor for both sides keeps the proportions, and the leading 1 prevents enlarging. In a
    // 1200 × 800 area, 2368 × 1000 gets min(1, 1184/2368, 784/1000) = 0.5, hence 1184 × 500.
    const qreal s = std::min({qreal(1), std::max(aw, qreal(1)) / size.width(), std::max(ah, qreal(1)) / size.height()});
    return size * s;
}

QRectF clamp(const QRectF& frame, const QRectF& bounds)
{
    // The size is cut first because std::clamp needs a lower limit no greater than the upper one,
    // which a frame wider than the bounds would break.
    QRectF result(frame.topLeft(), frame.size().boundedTo(bounds.size()));
    result.moveLeft(std::clamp(result.left(), bounds.left(), bounds.right() - result.width()));
    result.moveTop(std::clamp(result.top(), bounds.top(), bounds.bottom() - result.height()));
    return result;
}

QRectF besideParentFrame(const QRectF& parent, QSizeF size, const QRectF& visible)
{
    const QRectF safe = inset(visible, kScreenMarginPoints);
    const qreal w = size.width(), h = size.height();
    const QRectF candidates[] = {
        {parent.right() + kGapPoints, parent.top(), w, h},
        {parent.left() - kGapPoints - w, parent.top(), w, h},
        {parent.left(), parent.bottom() + kGapPoints, w, h},
        {parent.left(), parent.top() - kGapPoints - h, w, h},
    };
    std::optional<QRectF> best;
    qreal bestOverlap = 0;
    for (const QRectF& candidate : candidates) {
        // Overlap is tested after clamping, because a candidate pushed back on screen may land on
        // the parent. With x limited to 8–1192, a parent from 700 to 1100 and a width of 300, the
        // right-hand spot moves from 1108 to 892 and overlaps; the left-hand one at 392 is clear.
        const QRectF placed = clamp(candidate, safe);
        const qreal overlap = area(placed.intersected(parent));
        if (overlap <= 0)
            return placed;
        if (!best || overlap < bestOverlap) {
            best = placed;
            bestOverlap = overlap;
        }
    }
    return *best;
}

QRectF onScreenFrame(const QRectF& frame, const QList<QRectF>& visibleFrames)
{
    if (visibleFrames.isEmpty())
        return frame;
    const QRectF* target = &visibleFrames.first();
    // Starting at -1 lets the first screen win even without overlap. A frame off every screen ties
    // at 0 and goes to the nearest centre; squared distances give the same order, so no root is
    // taken.
    qreal bestArea = -1, bestDistance = 0;
    for (const QRectF& visible : visibleFrames) {
        const qreal overlap = area(frame.intersected(visible));
        const QPointF d = visible.center() - frame.center();
        const qreal distance = d.x() * d.x() + d.y() * d.y();
        if (overlap > bestArea || (overlap == bestArea && distance < bestDistance)) {
            target = &visible;
            bestArea = overlap;
            bestDistance = distance;
        }
    }
    // The bottom-left corner stays (the corner the window system keeps), then kept inside.
    const QSizeF size = fittedSize(frame.size(), *target);
    const QRectF sized(frame.left(), frame.bottom() - size.height(), size.width(), size.height());
    return clamp(sized, inset(*target, kScreenMarginPoints));
}

qreal fitMagnification(QSizeF content, QSizeF image)
{
    if (!isPositive(image))
        return 1;
    // The smaller ratio shows the whole image. The floor keeps the result above zero, because the
    // view divides by its magnification.
    return std::max(
        kMinimumMagnification, std::min(content.width() / image.width(), content.height() / image.height()));
}

QRectF resizedFrame(const QRectF& start, Handle handle, QPointF delta, QSizeF minimum, std::optional<QRectF> bounds)
{
    const qreal aspect = start.width() / std::max(start.height(), qreal(1e-9));
    const bool left = handle == Handle::left || handle == Handle::topLeft || handle == Handle::bottomLeft;
    const bool right = handle == Handle::right || handle == Handle::topRight || handle == Handle::bottomRight;
    const bool top = handle == Handle::top || handle == Handle::topLeft || handle == Handle::topRight;
    const bool bottom = handle == Handle::bottom || handle == Handle::bottomLeft || handle == Handle::bottomRight;
    // Positive means growth: dragging the left edge 10 points outwards gives a delta of -10 and a
    // dw of 10.
    const qreal dw = left ? -delta.x() : right ? delta.x() : 0;
    const qreal dh = top ? -delta.y() : bottom ? delta.y() : 0;
    qreal width = start.width(), height = start.height();
    // On a corner the relative change decides: from 400 × 200, a bottom-right drag of (40, 30)
    // compares 0.1 with 0.15, so the height leads and the frame becomes 460 × 230.
    const bool horizontal = (left || right)
        && (!(top || bottom) || std::abs(dw) / start.width() >= std::abs(dh) / start.height());
    if (horizontal) {
        width = start.width() + dw;
        height = width / aspect;
    } else {
        height = start.height() + dh;
        width = height * aspect;
    }
    // At least the minimum (and a point) on both sides, keeping the proportions.
    const qreal minimumWidth = std::max({minimum.width(), minimum.height() * aspect, qreal(1), aspect});
    // With an aspect of 2 and a minimum of 40 × 40 the least width is 80, since the height is then
    // 40.
    if (width < minimumWidth) {
        width = minimumWidth;
        height = width / aspect;
    }
    // As far as the minimum allows, no larger than the bounds.
    if (bounds) {
        const qreal scale = std::min({qreal(1), bounds->width() / width, bounds->height() / height});
        // Where scaling would break the minimum the size stays, and the final clamp() cuts it to
        // the bounds instead.
        if (width * scale >= minimumWidth) {
            width *= scale;
            height *= scale;
        }
    }
    QRectF result(0, 0, width, height);
    if (left)
        result.moveRight(start.right());
    else if (right)
        result.moveLeft(start.left());
    else
        result.moveLeft(start.center().x() - width / 2);
    if (top)
        result.moveBottom(start.bottom());
    else if (bottom)
        result.moveTop(start.top());
    else
        result.moveTop(start.center().y() - height / 2);
    if (bounds)
        result = clamp(result, *bounds);
    return result;
}

ZoomStep doubleClickStep(qreal fit, qreal magnification)
{
    if (fit > 1 + kFitTolerance)
        return ZoomStep::restoreNaturalSize;
    if (magnification > fit + kFitTolerance)
        return ZoomStep::toFit;
    if (fit < 1)
        return ZoomStep::toNaturalAtPoint;
    return ZoomStep::none;
}

// Tests the states in the same order as doubleClickStep(). The tolerance keeps rounding in the fit
// from changing the text.
QString toolTip(qreal fit, qreal magnification)
{
    if (fit > 1 + kFitTolerance)
        return localizedText(QStringLiteral("双击恢复原尺寸 · 拖动移动 · 边缘等比缩放"));
    if (magnification > fit + kFitTolerance)
        return localizedText(QStringLiteral("双击适应窗口 · 双指滚动或捏合查看"));
    if (fit < 1 - kFitTolerance)
        return localizedText(QStringLiteral("双击查看原尺寸 · 拖动移动 · 边缘等比缩放"));
    return localizedText(QStringLiteral("原尺寸 · 拖动移动 · 边缘等比缩放"));
}

}  // namespace SourceImagePreviewGeometry
