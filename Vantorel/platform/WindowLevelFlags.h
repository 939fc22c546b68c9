#pragma once

#include <Qt>

#include "platform/DesktopSession.h"

// How a window level becomes window flags in each kind of session, without a window.
namespace WindowLevelFlags {

// The families of window handling the levels are mapped onto.
enum class Style {
    // An X client under an X window manager (an X session, other XWayland desktops): floating
    // windows are frameless tool windows kept above, the capture levels override-redirect.
    x11,
    // An X client of mutter's XWayland (GNOME): as x11, except that mutter hands the keyboard to
    // an override-redirect window only once it has seen the window take the X focus, so the
    // program makes sure it did (CompositorFocusConfirmation).
    gnome,
    // An X client of KWin's XWayland: KWin hides tool windows whenever another window takes
    // focus, so floating windows are ordinary frameless windows kept above; and it never hands
    // an override-redirect window the keyboard, so the overlays are managed full-screen windows
    // kept above (managesOverlays), which it activates when asked; the panels above them stay
    // override-redirect, which KWin stacks over every managed window.
    kde,
    // A native Wayland client: overlays are full-screen toplevels, the capture panels above them
    // are popups of the overlay, and floating windows are plain toplevels the compositor places
    // (on sway through its IPC).
    wayland,
};

// The style of a session run on the Qt platform plugin `platformName` ("xcb", "wayland", …).
Style styleFor(DesktopSession session, const QString& platformName);

// Whether the capture overlays of the style are windows the window manager manages (full
// screen, kept above and off the task bar, activated through the window manager) rather than
// override-redirect ones.
bool managesOverlays(Style style);

// `current` with the level's flags in place of those of any other level.
Qt::WindowFlags flags(Qt::WindowFlags current, int level, Style style);

}  // namespace WindowLevelFlags
