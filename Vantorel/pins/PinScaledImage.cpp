/*
 * Keeps one scaled copy of a large picture and remakes it on a worker when another size is wanted.
 * scaledTo answers at once, with the copy or a null image. scalingFinished stores the result, then
 * starts the newest size or calls the ready callback.
 */
#include "pins/PinScaledImage.h"

#include <QtConcurrent/QtConcurrentRun>

#include "capture/display/PinPlacement.h"
#include "capture/display/PngEncoder.h"

PinScaledImage::PinScaledImage(QImage source, std::function<void()> onReady, QObject* parent)
    : PinScaledImage(std::move(source), QImage(), std::move(onReady), parent)
{ }

// m_large reads m_source because the parameter is already moved from; m_source must stay declared
// before it.
PinScaledImage::PinScaledImage(QImage source, QImage prepared, std::function<void()> onReady, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_large(PngEncoder::needsWorker(m_source.size()))
    , m_onReady(std::move(onReady))
{
    if (m_large)
        m_scaled = std::move(prepared);
    connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, [this] { scalingFinished(); });
}

// A scale still running finishes on its worker; its result is dropped with the watcher.
PinScaledImage::~PinScaledImage() = default;

QImage PinScaledImage::scaledTo(QSize pixels)
{
    if (!m_large || pixels.isEmpty())
        return {};
    if (m_scaled.size() == pixels)
        return m_scaled;
    m_wanted = pixels;
    if (!m_watcher.isRunning())
        startScaling(pixels);
    return {};
}

QImage PinScaledImage::readyFor(QSize pixels) const
{
    if (!m_large || pixels.isEmpty() || m_scaled.size() != pixels)
        return {};
    return m_scaled;
}

void PinScaledImage::startScaling(QSize pixels)
{
    m_running = pixels;
    // The worker shares the source's pixels; nothing writes to them.
    m_watcher.setFuture(QtConcurrent::run([source = m_source, pixels] {
        return PinPlacement::scaledPicture(source, pixels);
    }));
}

void PinScaledImage::scalingFinished()
{
    QImage scaled = m_watcher.result();
    if (!scaled.isNull())
        m_scaled = std::move(scaled);
    // Sizes asked for during a run collapse into the last: if widths 400 and 500 arrive while 300
    // runs, 500 starts next, 400 is never made, and the callback waits for 500.
    if (m_wanted.isValid() && m_wanted != m_running) {
        startScaling(m_wanted);
        return;
    }
    if (m_onReady)
        m_onReady();
}
