/*
 * Builds small capture images for the tests and reads their pixels back. Painted pixels pass
 * through the image bridge into a capture image, and toQImage() brings a rendered result back for
 * probing. Probes start from a global point with y upward and end at a pixel whose row counts from
 * the top.
 */
#include "AnnotationTestSupport.h"

#include <cmath>
#include <cstdlib>

#include "platform/CaptureImageBridge.h"

namespace AnnotationTestSupport {

CaptureCore::Image makeImage(int width, int height, const std::function<QRgb(int x, int y)>& paint)
{
    // The painted values are stored unchanged in a premultiplied format; for opaque colours the
    // two forms are identical.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = paint(x, y);
    }
    return CaptureImageBridge::toCaptureImage(image);
}

CaptureCore::Image solidImage(int width, int height, QColor color)
{
    const QRgb value = color.rgba();
    return makeImage(width, height, [value](int, int) { return value; });
}

QImage toQImage(const CaptureCore::Image& image)
{
    // The deep copy gives the result its own pixels, independent of the capture image's lifetime.
    return CaptureImageBridge::toQImage(image).copy();
}

QPoint pixelFor(const QImage& image, const CaptureCore::Rect& rect, double x, double y)
{
    const double sx = image.width() / rect.width();
    const double sy = image.height() / rect.height();
    // For the rectangle (100, 200, 60, 40) and 120 × 80 pixels, (109.5, 215.5) gives (19, 49). A
    // point on maxX or minY falls just outside the image.
    return {static_cast<int>(std::floor((x - rect.minX()) * sx)), static_cast<int>(std::floor((rect.maxY() - y) * sy))};
}

QColor colorAt(const QImage& image, const CaptureCore::Rect& rect, double x, double y)
{
    return image.pixelColor(pixelFor(image, rect, x, y));
}

bool sameColor(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QRect inkBounds(const QImage& image, QColor background)
{
    // Stays empty if every pixel matches the background; uniting an empty rectangle with a pixel
    // gives that pixel.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

int inkCount(const QImage& image, QColor background)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) != background;
    }
    return count;
}

CaptureAnnotation annotation(AnnotationTool tool, CaptureCore::Rect bounds, AnnotationColor color, double width,
    QList<CaptureCore::Point> points, QString text)
{
    CaptureAnnotation a;
    a.tool = tool;
    a.bounds = bounds;
    a.style.color = color;
    a.style.width = width;
    a.points = std::move(points);
    a.text = std::move(text);
    return a;
}

}  // namespace AnnotationTestSupport
