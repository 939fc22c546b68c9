#pragma once

#include <vector>

#include <QRect>

// The horizontal strips an image of text is read in, so that its lines can be read side by
// side: one strip per line, lines that overlap one another (a tall glyph, two columns whose
// baselines differ) sharing one. Each strip reaches halfway to its neighbours, the first from
// the image's top, the last to its bottom, so no strip holds a pixel of another's lines.
class TextLineBands {
public:
    TextLineBands() = delete;

    struct Band {
        // The rows of the image the strip holds: top included, bottom excluded.
        int top = 0;
        int bottom = 0;
        // The strip's lines together.
        QRect lines;
    };

    // The strips of an image `imageHeight` pixels high whose lines are `lines` (in any order),
    // top to bottom.
    static std::vector<Band> bands(std::vector<QRect> lines, int imageHeight);
};
