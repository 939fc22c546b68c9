#pragma once

#include <map>

#include <QColor>
#include <QPen>
#include <QRectF>

#include "capture-core/Geometry.h"
#include "capture-core/Image.h"

// What a tool's drawing works with besides its annotation: the colour and stroke of its style,
// its standardised box (also as Qt's rectangle), and, for the mosaic, the picture under the
// marks, where that picture is shown and each block size's pixelated region.
struct AnnotationPaint {
    QColor color;
    QPen stroke;
    CaptureCore::Rect box;
    QRectF target;
    const CaptureCore::Image& source;
    const CaptureCore::Rect& imageRect;
    const std::map<double, CaptureCore::Rect>& mosaicRegions;
};
