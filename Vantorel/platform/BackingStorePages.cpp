#include "platform/BackingStorePages.h"

#include <QBackingStore>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QImage>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/MemoryTuning.h"
#include "platform/WindowSystemBackend.h"

namespace {

// Whether a backing store's paint device is memory this process writes and nobody reads
// before a flush: on X (shared with the server, which reads it only when told) and offscreen.
bool pixelsAreOurs()
{
    return WindowSystemBackend::current().capabilities().backingStoreIsProcessMemory;
}

// Whether those pixels are shared with a display server, which reads them only when told.
bool sharedWithServer()
{
    return WindowSystemBackend::current().capabilities().backingStoreSharedWithServer;
}

QImage* backingStoreImage(QWidget* window)
{
    if (!window || !window->isWindow() || !pixelsAreOurs())
        return nullptr;
    QBackingStore* store = window->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    return image->isNull() ? nullptr : image;
}

}  // namespace

namespace BackingStorePages {

Buffer buffer(QWidget* window)
{
    const QImage* image = backingStoreImage(window);
    if (!image)
        return {};
    // cacheKey() holds the image data's serial number above its count of detaches (which
    // painting into it moves on): only the serial says which image this is.
    return {image->constBits(), image->size(), image->bytesPerLine(), image->format(), image->devicePixelRatio(),
        image->cacheKey() >> 32};
}

QFuture<void> prefault(QWidget* window, std::function<void(QImage&)> draw)
{
    if (!window || !window->isWindow() || !pixelsAreOurs())
        return {};
    window->winId();  // creates the native window, where the backing store goes
    QBackingStore* store = window->backingStore();
    if (!store)
        return {};
    // The widget's repaint manager keeps a backing store of the window's size as it is.
    store->resize(window->size());
    const Buffer pixels = buffer(window);
    if (pixels.isNull())
        return {};
    // Offscreen the pages are the heap's: nothing was measured to need faulting them in there.
    const bool populates = sharedWithServer();
    if (!draw && !populates)
        return {};
    return QtConcurrent::run([pixels, populates, draw = std::move(draw)] {
        auto* bits = const_cast<uchar*>(pixels.bits);
        if (populates)
            MemoryTuning::populatePages(bits, std::size_t(pixels.bytesPerLine) * pixels.size.height());
        if (!draw)
            return;
        // An image over the backing store's own pixels, laid out as Qt paints them.
        QImage image(bits, pixels.size.width(), pixels.size.height(), pixels.bytesPerLine, pixels.format);
        image.setDevicePixelRatio(pixels.devicePixelRatio);
        draw(image);
    });
}

QFuture<void> serverCaughtUp()
{
    std::function<void()> roundTrip = WindowSystemBackend::current().serverRoundTrip();
    if (!roundTrip)
        return {};
    return QtConcurrent::run(std::move(roundTrip));
}

void deleteWhenServerIsQuiet(QWidget* window)
{
    if (!window)
        return;
    if (!sharedWithServer() || !WindowSystemBackend::current().serverRoundTrip()) {
        window->deleteLater();
        return;
    }
    QTimer::singleShot(kQuietDeletionDelayMs, window, [window] {
        const QFuture<void> caughtUp = serverCaughtUp();
        if (!caughtUp.isValid() || caughtUp.isFinished()) {
            window->deleteLater();
            return;
        }
        auto* watcher = new QFutureWatcher<void>(window);
        QObject::connect(watcher, &QFutureWatcher<void>::finished, window, &QObject::deleteLater);
        watcher->setFuture(caughtUp);
    });
}

QFuture<void> discard(QWidget* window)
{
    std::function<void()> roundTrip = sharedWithServer() ? WindowSystemBackend::current().serverRoundTrip()
                                                         : std::function<void()>();
    const QImage* image = roundTrip ? backingStoreImage(window) : nullptr;
    if (!image)
        return {};
    void* data = const_cast<uchar*>(image->constBits());
    const auto bytes = std::size_t(image->sizeInBytes());
    return QtConcurrent::run([roundTrip = std::move(roundTrip), data, bytes] {
        roundTrip();
        MemoryTuning::discardSharedPages(data, bytes);
    });
}

}  // namespace BackingStorePages
