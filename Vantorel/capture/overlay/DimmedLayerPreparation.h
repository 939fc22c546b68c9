#pragma once

#include <atomic>
#include <thread>

#include <QImage>
#include <QRectF>

class QPainter;

// A frozen screen with the overlay's black dimming laid over it, made on a thread of its own
// as soon as the overlay is built: on a 3840 × 2160 screen even the one pass it takes costs
// milliseconds, which the first paint would otherwise spend after the window has mapped.
// take() waits for the layer; destruction waits for a preparation still running.
class DimmedLayerPreparation {
public:
    DimmedLayerPreparation(QImage snapshot, double alpha);
    ~DimmedLayerPreparation();
    DimmedLayerPreparation(const DimmedLayerPreparation&) = delete;
    DimmedLayerPreparation& operator=(const DimmedLayerPreparation&) = delete;

    double alpha() const { return m_alpha; }
    // Whether the layer is made, so that take() would not wait.
    bool isReady() const;
    // The dimmed layer, once; a null image afterwards.
    QImage take();

    // `snapshot` under black at `alpha`, opaque (RGB32), made in one pass over the frame.
    static QImage dimmed(const QImage& snapshot, double alpha);
    // The same pixels painted straight onto `target` of `painter`'s device (the snapshot, then
    // black at `alpha` over it): a first frame drawn before the layer is ready looks the same.
    static void paint(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha);

private:
    const double m_alpha;
    QImage m_layer;
    std::atomic<bool> m_ready = false;
    std::thread m_thread;
};
