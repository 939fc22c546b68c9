/*
 * Finds the single scale between the screens' bounding box and the picture from their widths,
 * checks it against the heights, then maps each screen's edges into the picture.
 */
#include "platform/wayland/portal/LayoutImageCut.h"

#include <cmath>

std::optional<std::vector<QRect>> LayoutImageCut::cut(const std::vector<QRect>& screenGeometries, QSize imageSize)
{
    if (screenGeometries.empty() || imageSize.isEmpty())
        return std::nullopt;
    QRect layout;
    for (const QRect& geometry : screenGeometries)
        layout = layout.united(geometry);
    if (layout.isEmpty())
        return std::nullopt;
    // Screens of 1920×1080 and 2560×1440 side by side span 4480×1440; a picture of 8960×2880 gives
    // scale 2, and the second screen starts at 3840.
    const double scale = double(imageSize.width()) / layout.width();
    const double tolerance = std::max(1.0, scale);
    if (std::abs(layout.height() * scale - imageSize.height()) > tolerance)
        return std::nullopt;
    const QRect bounds(QPoint(0, 0), imageSize);
    std::vector<QRect> rects;
    for (const QRect& geometry : screenGeometries) {
        const int left = int(std::lround((geometry.x() - layout.x()) * scale));
        const int top = int(std::lround((geometry.y() - layout.y()) * scale));
        // Edges are rounded, not widths, so adjoining screens meet without gap or overlap.
        const int right = int(std::lround((geometry.x() + geometry.width() - layout.x()) * scale));
        const int bottom = int(std::lround((geometry.y() + geometry.height() - layout.y()) * scale));
        const QRect rect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(bounds);
        if (rect.isEmpty())
            return std::nullopt;
        rects.push_back(rect);
    }
    return rects;
}
