#pragma once

#include <QFuture>
#include <QWidget>

#include "capture-core/DisplaySnapshot.h"

class CaptureSessionControls;
class OverlayView;

// The window that covers one display during a capture: frameless, override-redirect, at the
// capture overlay level, exactly over the display's frame, with an OverlayView as its whole
// content. It can take the keyboard; while it is the key overlay it holds a keyboard grab so
// that Esc reaches the session even when another program asks for focus, and it lets go of the
// grab while its text editor (or a panel of the session) needs typing.
//
// The window can be made before its snapshot exists (while the capture's screenshots are
// taken: PreparedOverlays): made with the display's frame, it gets its view with attach().
// A window a capture is done with can be kept for the next one: detach() hides it and takes
// its view out, and attach() gives it the next capture's view.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    OverlayWindow(const CaptureCore::DisplaySnapshot& snapshot, CaptureSessionControls* session);
    // The window for the display whose frame is `frame` (global points), with its native window
    // and its backing store made, and no view until attach().
    explicit OverlayWindow(const CaptureCore::Rect& frame);
    ~OverlayWindow() override;

    // Gives a window made from a frame (or detached) its view of `snapshot`, before it is shown.
    void attach(const CaptureCore::DisplaySnapshot& snapshot, CaptureSessionControls* session);
    // Hides the window and takes its view out (deleted later: the view may be on the call
    // stack, handling the key or click that ended the capture). The native window and its
    // backing store stay, for attach() and a later show.
    void detach();
    const CaptureCore::Rect& frame() const { return m_frame; }

    OverlayView* overlayView() const { return m_view; }

    // Lets go of the backing store's buffers of a detached window (memory the size of its
    // screen, on Wayland one or two shared-memory buffers) and keeps the window itself: a kept
    // window nobody used for a while. prepareBackingStore() makes them again before a show;
    // without it the first paint does.
    void releaseBackingStore();
    // Makes the backing store at the window's size, after releaseBackingStore() or when the
    // window is made. As a native Wayland client (and offscreen) the new buffer's pages are
    // faulted in on a worker, while the screens are copied; on X the buffer is written once
    // here (see the definition).
    void prepareBackingStore();
    bool holdsBackingStore() const { return !m_backingStoreReleased; }

    // Hides and closes the window for good (it is never shown again), and deletes it once the
    // memory of its backing store (the screen's size, shared with the X server) has been freed
    // on a worker (BackingStorePages::discard): freeing it on this thread took tens of
    // milliseconds at 4K and hundreds at larger sizes. Deletes it at once where there is
    // nothing to free so; otherwise, once the server is quiet
    // (BackingStorePages::deleteWhenServerIsQuiet).
    void dispose();

    void setVisible(bool visible) override;

    // Makes this overlay the key window: activation, explicit input focus (no window manager
    // hands focus to an override-redirect window), the view as focus widget and the keyboard
    // grab, unless its text editor is open.
    void makeKey();
    // Takes or gives back the keyboard grab; a panel that needs typing asks for it to be let go.
    void setKeyboardGrabbed(bool grabbed);
    bool isKeyboardGrabbed() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void tryKeyboardGrab();

    CaptureCore::Rect m_frame;
    OverlayView* m_view = nullptr;
    QFuture<void> m_backingStoreRelease;
    // The worker faulting in the pages of a new buffer (prepareBackingStore()).
    QFuture<void> m_backingStorePopulation;
    bool m_backingStoreReleased = false;
    bool m_disposed = false;
    bool m_wantsKeyboardGrab = false;
    int m_keyboardGrabAttempts = 0;
};
