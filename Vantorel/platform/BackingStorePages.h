#pragma once

#include <QFuture>

class QWidget;

// The pages of a window's backing store on X, handled on a worker. At 3840 × 2160 the backing
// store is 33 MB of memory shared with the X server; faulting its pages in at the first paint
// and freeing them with the window each held the interface thread for tens of milliseconds,
// hundreds on a busy machine. Elsewhere (Wayland, offscreen) these do nothing: the buffers
// there are the compositor's or plain heap memory, and were not measured to need it.
namespace BackingStorePages {

// Makes `window`'s backing store at the window's size now and faults its pages in on a worker.
// The pixels are left as they are, so the window may be painted meanwhile. A finished or
// invalid future when there is nothing to do.
QFuture<void> prefault(QWidget* window);

// Frees the pages of `window`'s backing store on a worker, once the X server has read
// everything this process sent before the call; reading them afterwards gives zeros. Call
// only for a hidden window that is never shown again, and keep the window (its backing store
// mapped) until the future has finished. An invalid future when there is nothing to do.
QFuture<void> discard(QWidget* window);

}  // namespace BackingStorePages
