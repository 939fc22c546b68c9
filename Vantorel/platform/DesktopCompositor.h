#pragma once

// Whether the desktop composites windows, so that a window with a translucent background shows
// what lies beneath it, as the window system tells it (WindowSystemBackend): on X11 a
// compositing manager owns the _NET_WM_CM_S<screen> selection; Wayland always composites, and
// so does the offscreen platform (its windows are images). False before the application exists.
namespace DesktopCompositor {
bool isActive();
}  // namespace DesktopCompositor
