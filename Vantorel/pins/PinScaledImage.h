#pragma once

#include <functional>

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QSize>

// The picture a pin shows, made to the pin's size in device pixels. A large picture (above
// PngEncoder::kWorkerPixels) is scaled smoothly on a worker thread: scaling a 100-megapixel
// capture takes the best part of a second, which the interface thread must not spend at the
// pin's first frame or at each step of a resize. Until the scaled picture is ready, the view
// draws the source without smoothing, which costs only the pixels drawn. A small picture is
// drawn smoothly as it is.
class PinScaledImage : public QObject {
public:
    // `onReady` asks for a repaint once a scaled picture has come back. `prepared`: the source
    // already scaled (by the capture's pipeline, for the pin's first size), served at once when
    // that size is asked for.
    PinScaledImage(QImage source, std::function<void()> onReady, QObject* parent = nullptr);
    PinScaledImage(QImage source, QImage prepared, std::function<void()> onReady, QObject* parent = nullptr);
    ~PinScaledImage() override;

    // Whether the source is large enough to be scaled on a worker.
    bool scalesOnWorker() const { return m_large; }
    // The picture scaled to `pixels` when it is ready; else a null image, and a scale to
    // `pixels` is started (one at a time: the latest size asked for follows the running one).
    QImage scaledTo(QSize pixels);
    // The picture already made for `pixels`, if any; starts nothing.
    QImage readyFor(QSize pixels) const;

private:
    void startScaling(QSize pixels);
    void scalingFinished();

    const QImage m_source;
    const bool m_large;
    std::function<void()> m_onReady;
    QImage m_scaled;
    QSize m_running;
    QSize m_wanted;
    QFutureWatcher<QImage> m_watcher;
};
