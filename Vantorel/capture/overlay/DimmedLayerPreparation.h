#pragma once

#include <thread>

#include <QImage>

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
    // The dimmed layer, once; a null image afterwards.
    QImage take();

    // `snapshot` under black at `alpha`, opaque (RGB32), made in one pass over the frame.
    static QImage dimmed(const QImage& snapshot, double alpha);

private:
    const double m_alpha;
    QImage m_layer;
    std::thread m_thread;
};
