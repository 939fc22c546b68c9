#pragma once

#include <cstdint>
#include <optional>

#include "capture-core/Geometry.h"
#include "capture-core/WindowSnapGeometry.h"

namespace CaptureCore {

// The pointer as a snapping controller reads it, in global points (y up). `eventWindow`
// identifies the window of the event being handled (none without one); `isDragEvent` is true for
// a left press or a left drag.
struct SnapPointerState {
    Point location;
    bool isLeftButtonDown = false;
    std::optional<std::uintptr_t> eventWindow;
    bool isDragEvent = false;
};

// A window's screen as a snapping controller reads it: whether the window can be snapped now
// (shown, not minimised, not resizing, no sheet), its screen's identity and visible frame.
struct SnapWindowState {
    bool isAvailable = false;
    std::uint32_t screenID = 0;
    Rect visibleFrame;
};

// One user drag of one window that snaps to a target, without windows: it is told each move
// and answers where the window should be. Once the window snaps, its own origin no longer
// follows the pointer, so the unsnapped position is rebuilt from the frame and pointer at the
// first snap (the anchors); the previous attachment goes back to the geometry, which makes a
// snap easier to keep than to catch.
class WindowSnapDrag {
public:
    // What a move needs of the target; none when snapping must stop (target gone or unavailable).
    struct Target {
        Rect frame;
        Rect visibleFrame;
        // False when the dragged window is on another screen than the target.
        bool sameScreen = true;
    };

    struct Step {
        // The drag is over: the button was released, the size changed or the target went.
        bool ended = false;
        // Where to move the window; none to leave it.
        std::optional<Point> origin;
    };

    WindowSnapDrag(const Size& size, const std::optional<Point>& lastPointer);

    // The window (now at `frame`) moved under `pointer`.
    Step didMove(const Point& pointer, bool isLeftButtonDown, const Rect& frame, const std::optional<Target>& target);
    // Back to an unanchored drag of a window of `size`, the pointer at `pointer`.
    void restart(const Size& size, const Point& pointer);

    const Size& size() const { return m_size; }
    bool isAnchored() const { return m_rawAnchor.has_value(); }
    const std::optional<WindowSnapGeometry::Attachment>& attachment() const { return m_attachment; }

private:
    Size m_size;
    std::optional<Point> m_lastPointer;
    std::optional<Rect> m_rawAnchor;
    std::optional<Point> m_pointerAnchor;
    std::optional<WindowSnapGeometry::Attachment> m_attachment;
};

}  // namespace CaptureCore
