/*
 * Does rectangle arithmetic on doubles where a negative size is legal input and a null rectangle
 * stands for no area at all. The edge accessors put the sides in order, so the set operations can
 * compare minimums and maximums without caring how a rectangle was stored. Those operations test
 * for null first, because its infinite origin would otherwise leak into the computed edges.
 */
#include "capture-core/Geometry.h"

#include <algorithm>
#include <cmath>

namespace CaptureCore {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool hasNaN(const Rect& r)
{
    return std::isnan(r.origin.x) || std::isnan(r.origin.y) || std::isnan(r.size.width) || std::isnan(r.size.height);
}

}  // namespace

Rect Rect::null()
{
    return Rect(kInfinity, kInfinity, 0, 0);
}

bool Rect::isNull() const
{
    // As on the platform, a rectangle at infinity on either axis is the null rectangle.
    return origin.x == kInfinity || origin.y == kInfinity;
}

bool Rect::isEmpty() const
{
    return isNull() || size.width == 0 || size.height == 0;
}

Rect Rect::infinite()
{
    constexpr double kLargest = std::numeric_limits<double>::max();
    // Starting at minus half the largest double keeps the far edge finite too: -max/2 + max is
    // max/2.
    return Rect(-kLargest / 2, -kLargest / 2, kLargest, kLargest);
}

bool Rect::isInfinite() const
{
    // The platform's infinite rectangle, or one whose sides are themselves infinite.
    return *this == infinite() || (std::isinf(size.width) && std::isinf(size.height));
}

double Rect::minX() const
{
    // A negative width extends leftward from the origin: x 10 with width -4 spans 6 to 10.
    return size.width < 0 ? origin.x + size.width : origin.x;
}

double Rect::maxX() const
{
    return size.width < 0 ? origin.x : origin.x + size.width;
}

double Rect::midX() const
{
    return (minX() + maxX()) / 2;
}

double Rect::minY() const
{
    return size.height < 0 ? origin.y + size.height : origin.y;
}

double Rect::maxY() const
{
    return size.height < 0 ? origin.y : origin.y + size.height;
}

double Rect::midY() const
{
    return (minY() + maxY()) / 2;
}

double Rect::width() const
{
    return std::abs(size.width);
}

double Rect::height() const
{
    return std::abs(size.height);
}

Rect Rect::standardized() const
{
    if (isNull())
        return *this;
    return Rect(minX(), minY(), width(), height());
}

Rect Rect::integral() const
{
    if (isNull())
        return *this;
    // The edges are rounded, not the size: a span from 1.2 to 3.5 becomes 1 to 4, so its width
    // grows from 2.3 to 3.
    const double x0 = std::floor(minX());
    const double y0 = std::floor(minY());
    const double x1 = std::ceil(maxX());
    const double y1 = std::ceil(maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    const Rect r = standardized();
    const double w = r.size.width - 2 * dx;
    const double h = r.size.height - 2 * dy;
    // Width 10 inset by 5 leaves a zero-width rectangle, which is empty but not null; inset by 6
    // it would be -2 wide and gives null. Negative insets grow the rectangle.
    if (w < 0 || h < 0)
        return null();
    return Rect(r.origin.x + dx, r.origin.y + dy, w, h);
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

Rect Rect::unionWith(const Rect& other) const
{
    // Null adds nothing to a union, but an empty rectangle that is not null still counts and can
    // stretch the result to its position.
    if (isNull())
        return other.standardized();
    if (other.isNull())
        return standardized();
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    const double x1 = std::max(maxX(), other.maxX());
    const double y1 = std::max(maxY(), other.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const
{
    // A rectangle with a NaN in it meets nothing (min and max would silently drop the NaN).
    if (isNull() || other.isNull() || hasNaN(*this) || hasNaN(other))
        return null();
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Rectangles that only touch meet in a zero-size rectangle; apart, they give null.
    if (x1 < x0 || y1 < y0)
        return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::intersects(const Rect& other) const
{
    // Like the platform: rectangles sharing only an edge do not intersect, and empty ones
    // intersect nothing.
    if (isEmpty() || other.isEmpty())
        return false;
    // Rectangles spanning 0 to 10 and 10 to 20 yield a zero-width intersection that is not null,
    // hence the extra test for emptiness.
    const Rect i = intersection(other);
    return !i.isNull() && !i.isEmpty();
}

bool Rect::contains(Point p) const
{
    if (isEmpty())
        return false;
    // Maximum edges are excluded so that a point on the border between two adjoining rectangles
    // belongs to just one of them.
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const
{
    if (isNull() || other.isNull())
        return false;
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

bool operator==(const Rect& a, const Rect& b)
{
    // Null rectangles may carry different coordinates, so they are matched by state before any
    // numbers are compared.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const Rect sa = a.standardized();
    const Rect sb = b.standardized();
    return sa.origin == sb.origin && sa.size == sb.size;
}

}  // namespace CaptureCore
