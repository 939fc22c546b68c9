#pragma once

#include <array>
#include <variant>

#include "capture-core/Geometry.h"

namespace CaptureCore {

// The capture selection, in global points (y up), and the mouse gesture shaping it.
// Driven by begin(), any number of update(), then end(); move() nudges it.
class Selection {
public:
    // One of the eight drag handles: an 8 × 8 square around its anchor, and which edges
    // follow the pointer when it is dragged.
    struct Handle {
        Rect rect;
        bool left = false;
        bool right = false;
        bool bottom = false;
        bool top = false;

        friend bool operator==(const Handle&, const Handle&) = default;
    };

    static constexpr double kMinimumSidePoints = 2;
    static constexpr double kHandleSidePoints = 8;
    static constexpr double kHandleHitMarginPoints = 4;

    Selection() = default;

    const Rect& rect() const { return m_rect; }
    // Width and height (of the standardised rectangle) each at least two points.
    bool isValid() const;
    // The four corners (lower-left, lower-right, upper-left, upper-right), then the middles
    // of the bottom, top, left and right edges.
    std::array<Handle, 8> handles() const;

    void reset();
    // Takes `rect` as it is and ends any gesture.
    void set(const Rect& rect);
    void begin(Point point);
    void update(Point point, const Rect& bounds);
    void end();
    void move(double dx, double dy, const Rect& bounds);

private:
    struct Create {
        Point anchor;
    };
    struct Move {
        Point offset;
    };
    struct Resize {
        bool left = false;
        bool right = false;
        bool bottom = false;
        bool top = false;
    };
    struct None { };
    using Drag = std::variant<Create, Move, Resize, None>;

    Rect m_rect;
    Drag m_drag = None {};
};

// `rect` in the points of a view of `viewSize` (y up) as the whole-pixel rectangle of an
// image of `imageSize` shown in that view (rows from the top), rounded outward.
Rect pixelRect(const Rect& rect, const Size& viewSize, const Size& imageSize);

}  // namespace CaptureCore
