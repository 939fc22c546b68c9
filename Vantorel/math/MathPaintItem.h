#pragma once

#include <QString>

// One mark of a typeset formula: a glyph of the math font, a rule, or a run of text set in the
// text font. Positions are in points from the formula's origin on its baseline, y growing
// upward.
struct MathPaintItem {
    enum class Kind { Glyph, Rule, Text };

    Kind kind = Kind::Glyph;
    double x = 0;
    // Glyph and text: the baseline. Rule: the bottom edge.
    double y = 0;
    // Glyph and text: the font size in points.
    double size = 0;
    quint32 glyph = 0;
    // The character a glyph was chosen for; 0 for a size variant or a piece of an assembly.
    char32_t character = 0;
    // A size variant or a piece of a glyph assembly, grown to fit its content.
    bool stretched = false;
    // Rule: its extent.
    double width = 0;
    double height = 0;
    // Text: what it says; bold or italic as the font command asked.
    QString text;
    bool bold = false;
    bool italic = false;
};
