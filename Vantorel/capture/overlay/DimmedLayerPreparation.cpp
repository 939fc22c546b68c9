#include "capture/overlay/DimmedLayerPreparation.h"

#include <cstdint>
#include <utility>

#include <QColor>
#include <QPainter>

DimmedLayerPreparation::DimmedLayerPreparation(QImage snapshot, double alpha)
    : m_alpha(alpha)
{
    m_thread = std::thread([this, snapshot = std::move(snapshot)]() mutable {
        m_layer = dimmed(snapshot, m_alpha);
        snapshot = QImage();
        m_ready = true;
    });
}

bool DimmedLayerPreparation::isReady() const
{
    return m_ready;
}

DimmedLayerPreparation::~DimmedLayerPreparation()
{
    if (m_thread.joinable())
        m_thread.join();
}

QImage DimmedLayerPreparation::take()
{
    if (m_thread.joinable())
        m_thread.join();
    return std::exchange(m_layer, QImage());
}

QImage DimmedLayerPreparation::dimmed(const QImage& snapshot, double alpha)
{
    // Opaque: a frozen screen has no transparency, and an opaque layer is copied onto the
    // window's backing store instead of blended (map to first frame at 4K: 27 to 30 ms
    // against 42 to 49 ms).
    const QImage::Format format = snapshot.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied
        && format != QImage::Format_ARGB32) {
        // Not a screen's layout: converted first, then dimmed below.
        const QImage converted = snapshot.convertToFormat(QImage::Format_RGB32);
        return converted.isNull() ? converted : dimmed(converted, alpha);
    }
    QImage layer(snapshot.size(), QImage::Format_RGB32);
    if (layer.isNull())
        return layer;
    // One pass over the frame: each pixel read once, made opaque and darkened as black at
    // `alpha` laid over it (the same arithmetic as a painter's fill), and written once. The
    // frame is opaque, so its colour channels are read as they are.
    const std::uint32_t keep = 255 - std::uint32_t(QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)).alpha());
    for (int y = 0; y < snapshot.height(); ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(snapshot.constScanLine(y));
        auto* target = reinterpret_cast<std::uint32_t*>(layer.scanLine(y));
        for (int x = 0; x < snapshot.width(); ++x) {
            const std::uint32_t pixel = source[x];
            std::uint32_t redBlue = (pixel & 0xff00ffu) * keep;
            redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
            std::uint32_t green = ((pixel >> 8) & 0xffu) * keep;
            green = ((green + (green >> 8) + 0x80u) >> 8) & 0xffu;
            target[x] = 0xff000000u | redBlue | (green << 8);
        }
    }
    return layer;
}

void DimmedLayerPreparation::paint(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha)
{
    painter.drawImage(target, snapshot, QRectF(snapshot.rect()));
    painter.fillRect(target, QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
}
