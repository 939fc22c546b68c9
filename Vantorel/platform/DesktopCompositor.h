#pragma once

// Whether the desktop composites windows, so that a window with a translucent background shows
// what lies beneath it. On X11 a compositing manager owns the _NET_WM_CM_S<screen> selection;
// Wayland always composites, and so does the offscreen platform (its windows are images).
namespace DesktopCompositor {
bool isActive();
}  // namespace DesktopCompositor
