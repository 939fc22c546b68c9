#include "capture/overlay/DimmedLayerPreparation.h"

#include <utility>

#include <QPainter>

DimmedLayerPreparation::DimmedLayerPreparation(QImage snapshot, double alpha)
    : m_alpha(alpha)
{
    m_thread = std::thread([this, snapshot = std::move(snapshot)]() mutable {
        m_layer = dimmed(snapshot, m_alpha);
        snapshot = QImage();
    });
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
    QImage layer = snapshot.convertToFormat(QImage::Format_RGB32);
    if (!layer.isNull()) {
        QPainter painter(&layer);
        painter.fillRect(layer.rect(), QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
    }
    return layer;
}
