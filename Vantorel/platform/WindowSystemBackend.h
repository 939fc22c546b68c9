#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QStringList>

#include "platform/ActiveWindow.h"
#include "platform/WindowLevelFlags.h"

class QWidget;

// The desktop's window system as the program's windows meet it: the one interface behind
// WindowLevel, ActiveWindow, KeyboardLayout, BackingStorePages and DesktopCompositor. A backend
// declares what its window system does (Capabilities), so that code above this layer asks what it
// can do, never which session it runs in. The X11 one (an X client, in an X session or of
// XWayland), the Wayland one (a native Wayland client) and the in-memory one (the offscreen
// platform the tests run on, and any other platform without a desktop of its own).
//
// PlatformServices builds the one for the running window platform and installs it at start-up
// (PlatformServices::install); until then, and in programs that build no set, current() is the
// one of the running platform in an X session's manner.
class WindowSystemBackend {
public:
    struct Capabilities {
        // How window levels become window flags (WindowLevelFlags::flags).
        WindowLevelFlags::Style windowStyle = WindowLevelFlags::Style::x11;
        // A window can hold the keyboard with an explicit grab (the key overlay does while no
        // panel field needs typing); elsewhere the focus alone brings the keys.
        bool keyboardGrab = false;
        // The clipboard keeps the program's data only while the program owns the selection:
        // whether it took is whether it owns the selection.
        bool exclusiveClipboardOwnership = false;
        // Another process's window can be named by its id as a window's transient parent.
        bool foreignTransientParents = false;
        // Capture overlays are kept (hidden) from one capture to the next instead of being made
        // anew: a kept window's buffer is ready, while a new one's pages (the screen's size)
        // are faulted in again before its first frame.
        bool keepsOverlayWindows = false;
        // A new window's backing store is memory of this process that nobody reads before the
        // window's first flush, so a worker may fault its pages in meanwhile.
        bool populatesNewBuffersOnWorker = false;
        // A backing store's pixels are an image of this process that stays while the window
        // is shown (BackingStorePages works on them).
        bool backingStoreIsProcessMemory = false;
        // That image is shared with a display server that reads it only when told: its pages
        // are faulted in on a worker, and freed once the server has read them.
        bool backingStoreSharedWithServer = false;
        // Capture overlays are full-screen windows the window manager manages, kept above and off
        // the task bar, which it gives the keyboard when asked to activate them
        // (activateManagedWindow); elsewhere they are override-redirect or the compositor's own
        // full-screen toplevels (WindowLevelFlags::managesOverlays).
        bool managedOverlays = false;
        // The desktop carries the clipboard to its other programs only while one of the program's
        // windows is active (KWin bridges XWayland's clipboard to Wayland programs from the window
        // it focuses): a copy keeps its window active until the clipboard holds the data.
        bool clipboardNeedsActiveWindow = false;
        // There is no desktop to show a window on (no tray host is missing there).
        bool headless = false;
    };

    virtual ~WindowSystemBackend() = default;

    virtual Capabilities capabilities() const = 0;

    // The desktop's active window, or none where the window system does not say.
    virtual std::optional<ActiveWindow::Window> activeWindow() = 0;
    // Asks the desktop to activate the window `id` (as a pager would).
    virtual void activateWindow(std::uint32_t id) = 0;

    // Puts a managed window on every desktop.
    virtual void setOnAllDesktops(QWidget* window) = 0;
    // Asks the desktop to keep a shown window in place when the desktop or viewport changes.
    virtual void setSticky(QWidget* window) = 0;
    // Asks the window manager to activate a shown managed window as the user would (a pager's
    // request), again until it has, since it ignores the request for a window it is still
    // mapping; a later call for another window ends the asking for the one before.
    virtual void activateManagedWindow(QWidget* window) = 0;
    // Keeps a shown managed window off the task bar and the pager.
    virtual void keepOffTaskbar(QWidget* window) = 0;
    // Gives a created window that no window manager manages the input focus itself (and makes
    // sure the compositor followed where it must).
    virtual void focusUnmanagedWindow(QWidget* window) = 0;

    // What the keyboard layouts type on the model's key `keyCode` (KeyboardLayout::keyTexts);
    // empty where the window system does not tell.
    virtual QStringList keyTexts(std::uint16_t keyCode) = 0;

    // Whether windows are composited, so that a translucent background shows what lies beneath.
    virtual bool compositorActive() = 0;

    // A call that returns once the display server has read everything this process sent it
    // before the call; safe to run on a worker. Empty where there is no server to wait for.
    virtual std::function<void()> serverRoundTrip() = 0;

    // The window system the program's windows use.
    static WindowSystemBackend& current();
    // Makes `windowSystem` the current one (null: back to the running platform's).
    static void install(std::shared_ptr<WindowSystemBackend> windowSystem);
};
