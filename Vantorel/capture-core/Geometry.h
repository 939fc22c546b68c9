#pragma once

#include <limits>

// Points, sizes and rectangles in global screen points with y growing upward, with the
// rectangle rules of the desktop model: a rectangle's bottom is its minimum y, a point on a
// minimum edge is inside and one on a maximum edge is outside, containment lets edges touch,
// and a rectangle may carry a negative size until it is standardised.
namespace CaptureCore {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s)
        : origin(o)
        , size(s)
    { }
    constexpr Rect(double x, double y, double width, double height)
        : origin {x, y}
        , size {width, height}
    { }

    // The null rectangle: the result of intersecting rectangles that do not meet.
    static Rect null();
    static Rect zero() { return {}; }
    // The platform's infinite rectangle: the whole plane, with finite (huge) edges.
    static Rect infinite();

    bool isNull() const;
    // Null, or zero width or height.
    bool isEmpty() const;
    bool isInfinite() const;

    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    double width() const;  // always ≥ 0
    double height() const;  // always ≥ 0

    Rect standardized() const;
    // The smallest rectangle with whole-number edges holding this one: minimums floored,
    // maximums ceiled.
    Rect integral() const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    Rect unionWith(const Rect& other) const;
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const;
    bool contains(Point p) const;
    bool contains(const Rect& other) const;

    // Exact equality of the standardised rectangles (null equals null).
    friend bool operator==(const Rect& a, const Rect& b);
};

}  // namespace CaptureCore
