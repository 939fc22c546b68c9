/*
 * Turns pointer positions into a selection rectangle through a small state machine. begin() picks
 * the gesture from what lies under the point, update() reshapes the rectangle according to that
 * gesture, and end() drops the gesture and discards a result that is too small. The active gesture
 * lives in m_drag next to m_rect, so both must change together. pixelRect() stands apart and maps
 * a rectangle in a view onto image pixels.
 */
#include "capture-core/Selection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture-core/PanelLayout.h"

namespace CaptureCore {

namespace {

Rect handleSquare(double x, double y)
{
    constexpr double half = Selection::kHandleSidePoints / 2;
    return Rect(x - half, y - half, Selection::kHandleSidePoints, Selection::kHandleSidePoints);
}

}  // namespace

bool Selection::isValid() const
{
    return m_rect.width() >= kMinimumSidePoints && m_rect.height() >= kMinimumSidePoints;
}

std::array<Selection::Handle, 8> Selection::handles() const
{
    const double minX = m_rect.minX();
    const double midX = m_rect.midX();
    const double maxX = m_rect.maxX();
    const double minY = m_rect.minY();
    const double midY = m_rect.midY();
    const double maxY = m_rect.maxY();
    // begin() takes the first handle that matches, so listing corners first lets them win where
    // handles overlap on a small selection.
    return {{
        {handleSquare(minX, minY), true, false, true, false},
        {handleSquare(maxX, minY), false, true, true, false},
        {handleSquare(minX, maxY), true, false, false, true},
        {handleSquare(maxX, maxY), false, true, false, true},
        {handleSquare(midX, minY), false, false, true, false},
        {handleSquare(midX, maxY), false, false, false, true},
        {handleSquare(minX, midY), true, false, false, false},
        {handleSquare(maxX, midY), false, true, false, false},
    }};
}

void Selection::reset()
{
    m_rect = Rect::zero();
    m_drag = None {};
}

void Selection::set(const Rect& rect)
{
    m_rect = rect;
    m_drag = None {};
}

void Selection::begin(Point point)
{
    if (isValid()) {
        for (const Handle& handle : handles()) {
            // The negative inset widens the 8-point square by 4 on each side, giving a 16-point
            // target that also reaches outside the selection.
            if (handle.rect.insetBy(-kHandleHitMarginPoints, -kHandleHitMarginPoints).contains(point)) {
                m_drag = Resize {handle.left, handle.right, handle.bottom, handle.top};
                return;
            }
        }
        if (m_rect.contains(point)) {
            // Remembering where inside the rectangle it was grabbed keeps the selection from
            // jumping its corner to the pointer.
            m_drag = Move {{point.x - m_rect.minX(), point.y - m_rect.minY()}};
            return;
        }
    }
    // A press elsewhere, or with no valid selection, discards the old rectangle and starts from a
    // fixed corner.
    m_drag = Create {point};
    m_rect = Rect(point.x, point.y, 0, 0);
}

void Selection::update(Point point, const Rect& bounds)
{
    if (std::holds_alternative<None>(m_drag))
        return;
    // Clamping the pointer keeps created and resized edges within the bounds even when the mouse
    // leaves them.
    const Point q {std::min(std::max(point.x, bounds.minX()), bounds.maxX()),
        std::min(std::max(point.y, bounds.minY()), bounds.maxY())};

    if (const auto* create = std::get_if<Create>(&m_drag)) {
        const Point a = create->anchor;
        m_rect = Rect(std::min(q.x, a.x), std::min(q.y, a.y), std::abs(q.x - a.x), std::abs(q.y - a.y));
    } else if (const auto* move = std::get_if<Move>(&m_drag)) {
        const double width = m_rect.width();
        const double height = m_rect.height();
        // The pointer is already inside the bounds, but the far side may not be: in bounds 0 to
        // 100, a 30-wide selection aimed at x 90 stops at 70.
        const double x = std::min(bounds.maxX() - width, std::max(q.x - move->offset.x, bounds.minX()));
        const double y = std::min(bounds.maxY() - height, std::max(q.y - move->offset.y, bounds.minY()));
        m_rect = Rect(x, y, width, height);
    } else if (auto* resize = std::get_if<Resize>(&m_drag)) {
        double left = m_rect.minX();
        double right = m_rect.maxX();
        double bottom = m_rect.minY();
        double top = m_rect.maxY();
        if (resize->left)
            left = q.x;
        if (resize->right)
            right = q.x;
        if (resize->bottom)
            bottom = q.y;
        if (resize->top)
            top = q.y;
        // Dragging the left edge of a 100 to 200 span to 250 gives left 250 and right 200, stored
        // as 200 to 250. Each update starts from this stored rectangle, so the flags must follow
        // the swap.
        m_rect = Rect(std::min(left, right), std::min(bottom, top), std::abs(right - left), std::abs(top - bottom));
        // An edge dragged across its opposite becomes that side, so it keeps following the
        // pointer.
        if (left > right)
            std::swap(resize->left, resize->right);
        if (bottom > top)
            std::swap(resize->bottom, resize->top);
    }
}

void Selection::end()
{
    m_drag = None {};
    // A plain click leaves a zero-size rectangle, which is cleared here rather than kept as a
    // selection.
    if (!isValid())
        m_rect = Rect::zero();
}

void Selection::move(double dx, double dy, const Rect& bounds)
{
    if (!isValid())
        return;
    m_rect = PanelLayout::clamp(m_rect.offsetBy(dx, dy), bounds);
}

Rect pixelRect(const Rect& rect, const Size& viewSize, const Size& imageSize)
{
    const double x = rect.minX() * imageSize.width / viewSize.width;
    // View y grows upward while rows count down, so the top edge sets the first row. In a 100 ×
    // 100 view of a 200 × 200 image, a rectangle at (10, 20) sized 30 × 40 has its top at 60 and
    // maps to (20, 80) sized 60 × 80.
    const double y = (viewSize.height - rect.maxY()) * imageSize.height / viewSize.height;
    const double width = rect.width() * imageSize.width / viewSize.width;
    const double height = rect.height() * imageSize.height / viewSize.height;
    return Rect(x, y, width, height).integral();
}

}  // namespace CaptureCore
