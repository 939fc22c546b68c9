/*
 * Builds the marks of a formula: boxes take shifted copies of their children's marks, and each
 * copy adds to a per-thread tally.
 */
#include "math/MathBox.h"

#include <algorithm>

namespace {

// Never reset, so the work of one formula is the difference between two readings.
thread_local quint64 placed = 0;

}  // namespace

quint64 MathBox::placedItems()
{
    return placed;
}

void MathBox::place(const MathBox& child, double dx, double dy)
{
    // Grow geometrically: reserving the exact size on every call would copy quadratically.
    placed += child.items.size();
    const size_t needed = items.size() + child.items.size();
    if (needed > items.capacity())
        items.reserve(std::max(needed, 2 * items.capacity()));
    for (MathPaintItem item : child.items) {
        item.x += dx;
        item.y += dy;
        items.push_back(std::move(item));
    }
}

// Height and depth change by opposite amounts, so their sum stays: height 7 and depth 2 raised by
// 3 become 10 and -1.
void MathBox::raise(double dy)
{
    for (MathPaintItem& item : items)
        item.y += dy;
    height += dy;
    depth -= dy;
}

void MathBox::addRule(double x, double bottom, double ruleWidth, double ruleHeight)
{
    MathPaintItem rule;
    rule.kind = MathPaintItem::Kind::Rule;
    rule.x = x;
    rule.y = bottom;
    rule.width = ruleWidth;
    rule.height = ruleHeight;
    items.push_back(rule);
}
