#include "platform/BackingStorePages.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <xcb/xcb.h>

#include "platform/MemoryTuning.h"
#include "platform/x11/QtX11Connection.h"

namespace {

struct Pixels {
    void* data = nullptr;
    std::size_t bytes = 0;
};

// The backing store's pixels when the platform is X and they are an image in this process's
// memory (shared with the server, or, without MIT-SHM, plain heap memory).
Pixels backingStorePixels(QWidget* window)
{
    if (!window || !window->isWindow() || !QtX11Connection::current())
        return {};
    QBackingStore* store = window->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    auto* image = static_cast<QImage*>(device);
    if (image->isNull())
        return {};
    return {const_cast<uchar*>(image->constBits()), std::size_t(image->sizeInBytes())};
}

}  // namespace

namespace BackingStorePages {

QFuture<void> prefault(QWidget* window)
{
    if (!window || !window->isWindow() || !QtX11Connection::current())
        return {};
    window->winId();  // creates the native window, where the backing store goes
    QBackingStore* store = window->backingStore();
    if (!store)
        return {};
    // The widget's repaint manager keeps a backing store of the window's size as it is.
    store->resize(window->size());
    const Pixels pixels = backingStorePixels(window);
    if (!pixels.data)
        return {};
    return QtConcurrent::run([pixels] { MemoryTuning::populatePages(pixels.data, pixels.bytes); });
}

QFuture<void> discard(QWidget* window)
{
    const Pixels pixels = backingStorePixels(window);
    xcb_connection_t* connection = QtX11Connection::current();
    if (!pixels.data || !connection)
        return {};
    return QtConcurrent::run([connection, pixels] {
        // A request sent now follows every upload of these pixels on the connection: once its
        // reply is here, the server has read them all, and they may go.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        MemoryTuning::discardSharedPages(pixels.data, pixels.bytes);
    });
}

}  // namespace BackingStorePages
