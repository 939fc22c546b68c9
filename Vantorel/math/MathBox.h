#pragma once

#include <limits>

#include <QtGlobal>
#include <vector>

#include "math/MathPaintItem.h"

// A box of the math layout: its extent around its baseline origin and the marks inside it, in
// points, y growing upward.
struct MathBox {
    double width = 0;
    double height = 0;
    double depth = 0;
    // The italic correction of a box made of one slanted glyph (scripts and spacing use it).
    double italicCorrection = 0;
    // Where an accent above attaches, for a box of one glyph; NaN for other boxes.
    double topAccentAttachment = std::numeric_limits<double>::quiet_NaN();
    // One glyph of a character (not a group): scripts on it ignore the baseline drop rules.
    bool singleCharacter = false;
    std::vector<MathPaintItem> items;

    // Adds the marks of `child` with its origin at (dx, dy); the extent is the caller's.
    void place(const MathBox& child, double dx, double dy);
    // Moves every mark up by `dy` and the extent with it.
    void raise(double dy);
    void addRule(double x, double bottom, double width, double height);

    // The marks place() has copied on this thread so far: how the typesetter measures the work
    // a formula costs it (nesting can make the copies grow geometrically with the source).
    static quint64 placedItems();
};
