#pragma once

#include <optional>
#include <vector>

#include <QRect>
#include <QSize>

// Where each screen lies in a picture of the whole screen layout (the desktop portal's
// screenshot). The picture shows the layout's bounding box at one scale for all screens: the
// layout's largest screen scale on compositors that render each output at its own, 1 where
// the layout is already in device pixels. Pure.
class LayoutImageCut {
public:
    // The rectangle of each screen (its geometry in Qt's coordinates) in an image of
    // `imageSize`, clipped to the image; nothing when the image is not the layout at one scale
    // (its aspect differs by more than a pixel of rounding at that scale) or a screen falls
    // outside it.
    static std::optional<std::vector<QRect>> cut(const std::vector<QRect>& screenGeometries, QSize imageSize);
};
