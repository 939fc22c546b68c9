#pragma once

#include <functional>

#include <QFuture>
#include <QImage>
#include <QSize>

class QWidget;

// The pages of a window's backing store on X, handled on a worker. At 3840 × 2160 the backing
// store is 33 MB of memory shared with the X server; faulting its pages in at the first paint,
// writing the first frame into them and freeing them with the window each held the interface
// thread for tens of milliseconds, hundreds on a busy machine. On Wayland these do nothing: the
// buffers there are the compositor's, swapped at each frame. Offscreen (the tests), where the
// backing store is plain memory of this process, the first frame is written as on X.
namespace BackingStorePages {

// Where a window's backing store paints: its pixels' address and layout. A window whose
// backing store was resized, made again or scaled has another one.
struct Buffer {
    const uchar* bits = nullptr;
    QSize size;
    qsizetype bytesPerLine = 0;
    QImage::Format format = QImage::Format_Invalid;
    qreal devicePixelRatio = 1;
    // The image's own number: a buffer made again where the old one was has another.
    qint64 serial = 0;

    bool isNull() const { return !bits; }
    friend bool operator==(const Buffer&, const Buffer&) = default;
};

// `window`'s buffer as it is now; null where its pixels are not an image of this process's
// (Wayland, no backing store yet).
Buffer buffer(QWidget* window);

// Makes `window`'s backing store at the window's size now and faults its pages in on a worker;
// then, on that worker, `draw` (when given) paints into an image over those pixels, at the
// buffer's device pixel ratio. The caller keeps the window hidden and alive until the future
// has finished: Qt paints into, resizes and frees the buffer only for a shown window, and the
// worker writes into it. A finished or invalid future when there is nothing to do.
QFuture<void> prefault(QWidget* window, std::function<void(QImage&)> draw = {});

// Finishes once the X server has read everything this process sent it before the call (the
// upload of a frame included): a round trip made on a worker. An invalid future off X.
QFuture<void> serverCaughtUp();

// Deleting a window whose backing store the X server shares detaches the memory from the
// server and waits on the interface thread for its answer. Right after a capture the server is
// busy with what the result shows (a pin's first frame, whose new pages it faults in on its
// side), and that wait held the interface 50 to 160 ms after a 10000 × 10000 pin. So a window
// never shown again goes kQuietDeletionDelayMs later, once a round trip made on a worker has
// found the server caught up; where no server shares the memory, soon (deleteLater).
inline constexpr int kQuietDeletionDelayMs = 2000;
void deleteWhenServerIsQuiet(QWidget* window);

// Frees the pages of `window`'s backing store on a worker, once the X server has read
// everything this process sent before the call; reading them afterwards gives zeros. Call
// only for a hidden window that is never shown again, and keep the window (its backing store
// mapped) until the future has finished. An invalid future when there is nothing to do.
QFuture<void> discard(QWidget* window);

}  // namespace BackingStorePages
