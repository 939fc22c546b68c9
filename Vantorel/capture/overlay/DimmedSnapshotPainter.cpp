/*
 * Paints a frozen screen image darkened by black. paint() first tries paintDirectly(), which
 * writes finished pixels into the image behind the painter; if that returns false, paint() draws
 * the snapshot and fills black over it. All of paintDirectly()'s checks come before its first
 * write, so a refusal leaves the device untouched for the fallback.
 */
#include "capture/overlay/DimmedSnapshotPainter.h"

#include <cmath>
#include <cstdint>

#include <QColor>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

namespace {

bool isOpaque32(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// Whether `value` is a whole number, as a device position must be for a one-to-one copy.
bool isWhole(double value)
{
    // The tolerance absorbs floating-point error from the transform: 100.0000001 passes, 100.5
    // does not.
    return std::abs(value - std::round(value)) < 1e-6;
}

}  // namespace

void DimmedSnapshotPainter::paint(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha)
{
    if (snapshot.isNull() || target.isEmpty())
        return;
    if (paintDirectly(painter, target, snapshot, alpha))
        return;
    painter.drawImage(target, snapshot, QRectF(snapshot.rect()));
    painter.fillRect(target, QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
}

bool DimmedSnapshotPainter::paintDirectly(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    // The loop below honours only the system clip and plain overwriting, so a painter with its own
    // clip, blend mode or opacity goes to the fallback.
    if (!device || device->devType() != QInternal::Image || painter.hasClipping()
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    auto* image = static_cast<QImage*>(device);
    if (!isOpaque32(image->format()) || !isOpaque32(snapshot.format()))
        return false;
    // Only a scale and a whole-pixel offset, which lay the snapshot's pixels on the device's
    // pixels one to one.
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() != transform.m22())
        return false;
    const QRectF mapped = transform.mapRect(target);
    // A 1920 × 1080 target at scale 2 maps to 3840 × 2160 and matches a snapshot of that size.
    if (!isWhole(mapped.x()) || !isWhole(mapped.y()) || std::abs(mapped.width() - snapshot.width()) > 1e-6
        || std::abs(mapped.height() - snapshot.height()) > 1e-6)
        return false;
    const QPoint origin(int(std::lround(mapped.x())), int(std::lround(mapped.y())));
    const QRect snapshotOnDevice(origin, snapshot.size());
    QRegion region = engine->systemClip();
    // An empty system clip means that none is set, so the whole image may be painted.
    if (region.isEmpty())
        region = QRegion(image->rect());
    // Clipping to both rectangles keeps the source and row indices below in range.
    region &= snapshotOnDevice & image->rect();

    // The raster engine writes its device's pixels in place too: no copy is made here.
    uchar* bits = const_cast<uchar*>(image->constBits());
    const qsizetype bytesPerLine = image->bytesPerLine();
    // At alpha 0.38 the black's alpha is 97, so keep is 158.
    const std::uint32_t keep = 255 - std::uint32_t(QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)).alpha());
    for (const QRect& rect : region) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto* source = reinterpret_cast<const std::uint32_t*>(snapshot.constScanLine(y - origin.y()));
            auto* row = reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine);
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const std::uint32_t pixel = source[x - origin.x()];
                // Red and blue share one multiplication: 255 × 255 is 65025, which fits in 16
                // bits, so blue cannot carry into red.
                std::uint32_t redBlue = (pixel & 0xff00ffu) * keep;
                // Divides by 255 with rounding, without a division: a channel of 200 with keep 158
                // gives 31600, then (31600 + 123 + 128) >> 8 = 124.
                redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
                std::uint32_t green = ((pixel >> 8) & 0xffu) * keep;
                green = ((green + (green >> 8) + 0x80u) >> 8) & 0xffu;
                row[x] = 0xff000000u | redBlue | (green << 8);
            }
        }
    }
    return true;
}
