/*
 * Turns each reported window move into a step that ends the drag, leaves the window alone or gives
 * it a new origin. The anchors and the attachment carry over from move to move, and restart()
 * clears them together.
 */
#include "capture-core/WindowSnapDrag.h"

namespace CaptureCore {

WindowSnapDrag::WindowSnapDrag(const Size& size, const std::optional<Point>& lastPointer)
    : m_size(size)
    , m_lastPointer(lastPointer)
{ }

void WindowSnapDrag::restart(const Size& size, const Point& pointer)
{
    m_size = size;
    m_lastPointer = pointer;
    m_rawAnchor.reset();
    m_pointerAnchor.reset();
    m_attachment.reset();
}

WindowSnapDrag::Step WindowSnapDrag::didMove(
    const Point& pointer, bool isLeftButtonDown, const Rect& frame, const std::optional<Target>& target)
{
    if (!isLeftButtonDown || frame.size != m_size)
        return {true, std::nullopt};
    if (m_lastPointer && *m_lastPointer == pointer)
        return {};
    m_lastPointer = pointer;
    if (!target)
        return {true, std::nullopt};
    // On another screen the drag goes on, but unanchored, so a later snap there records fresh
    // anchors.
    if (!target->sameScreen) {
        restart(m_size, pointer);
        return {};
    }

    Point rawOrigin = frame.origin;
    // With an anchor origin of x 100 and pointer x 300, a pointer at 305 gives 105, wherever the
    // snap has put the window.
    if (m_rawAnchor && m_pointerAnchor) {
        rawOrigin = Point {m_rawAnchor->origin.x + (pointer.x - m_pointerAnchor->x),
            m_rawAnchor->origin.y + (pointer.y - m_pointerAnchor->y)};
    }
    const Rect raw(rawOrigin, frame.size);
    const std::optional<WindowSnapGeometry::Snap> snap = WindowSnapGeometry::snap(
        raw, target->frame, target->visibleFrame, m_attachment);
    if (!snap) {
        // Only the attachment is dropped; the anchors stay, so the unsnapped position still
        // follows the pointer.
        m_attachment.reset();
    } else {
        m_attachment = snap->attachment;
        if (!m_rawAnchor) {
            m_rawAnchor = raw;
            m_pointerAnchor = pointer;
        }
    }
    const Point wanted = snap ? snap->frame.origin : rawOrigin;
    if (wanted == frame.origin)
        return {};
    return {false, wanted};
}

}  // namespace CaptureCore
