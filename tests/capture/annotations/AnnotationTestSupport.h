#pragma once

#include <functional>

#include <QColor>
#include <QImage>
#include <QRect>

#include "capture-core/Geometry.h"
#include "capture-core/Image.h"
#include "capture/annotations/CaptureAnnotation.h"

// Fixtures and probes shared by the renderer and mosaic tests. Images cover a global
// rectangle (points, y up); probes address pixels by the global point they contain.
namespace AnnotationTestSupport {

// A capture-core image of `width` × `height` pixels filled by `paint` (pixel rows from the top).
CaptureCore::Image makeImage(int width, int height, const std::function<QRgb(int x, int y)>& paint);
CaptureCore::Image solidImage(int width, int height, QColor color);
QImage toQImage(const CaptureCore::Image& image);

// The pixel of `image` (covering `rect`) that holds the global point (x, y).
QPoint pixelFor(const QImage& image, const CaptureCore::Rect& rect, double x, double y);
QColor colorAt(const QImage& image, const CaptureCore::Rect& rect, double x, double y);

// Equal within `tolerance` in every channel.
bool sameColor(QColor a, QColor b, int tolerance = 1);
// The smallest pixel rectangle holding every pixel that differs from `background`.
QRect inkBounds(const QImage& image, QColor background);
int inkCount(const QImage& image, QColor background);

CaptureAnnotation annotation(AnnotationTool tool, CaptureCore::Rect bounds,
    AnnotationColor color = AnnotationColor::red, double width = 3, QList<CaptureCore::Point> points = {},
    QString text = {});

}  // namespace AnnotationTestSupport
