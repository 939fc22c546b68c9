#pragma once

#include <memory>

#include "platform/WindowLevelFlags.h"

class QWidget;
class WindowPlacementBackend;

// Window levels of the desktop model on X11. Level 3 (pins, conversation windows) is a
// frameless tool window that the window manager keeps above ordinary windows; levels 26 and
// up (capture overlays, capture panels, the tour) are override-redirect windows, which the
// window manager does not stack, so we keep their order ourselves: whenever one of them is
// ordered front, every window of a higher level is raised again above it, in level order.
//
// Other window systems map the levels onto what they offer (WindowLevelFlags): on
// KDE floating windows are ordinary frameless windows kept above, and overlays managed
// full-screen windows kept above and off the task bar, activated through the window manager; as a native Wayland client an
// overlay is a full-screen window on its own output, the capture panels and the tour are popups
// of the overlay they lie on, and floating windows are placed by the WindowPlacementBackend.
namespace WindowLevel {

constexpr int kNormal = 0;
constexpr int kFloating = 3;
constexpr int kCaptureOverlay = 26;
constexpr int kCapturePanel = 27;
constexpr int kTourScrim = 28;
constexpr int kTourRing = 29;
constexpr int kTourCallout = 30;

// How levels become windows follows the window system's style
// (WindowSystemBackend::Capabilities::windowStyle). `placement` (may be null) keeps floating
// windows where they are put as a native Wayland client, for the rest of the run
// (PlatformServices::install).
void configure(std::shared_ptr<WindowPlacementBackend> placement);

// Sets the window flags for `level` (before the window is first shown; a shown window is
// re-shown with the new flags) and records the level for stacking.
void apply(QWidget* window, int level);
int level(const QWidget* window);

// Shows and raises the window without activating it, then re-raises every window of a
// higher level so the levels stay in order.
void orderFront(QWidget* window);
// Re-raises all visible windows with a level above 3 in level order (same level: the order
// they were last ordered front).
void restack();

// Marks the window as one that never takes activation when shown (a non-activating panel);
// such a window shows its tooltips although it is never the active window.
void setNonActivating(QWidget* window, bool nonActivating);
// Puts a window-manager-managed window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF).
void setOnAllDesktops(QWidget* window);
// Asks the window manager to keep a shown window in place when the desktop or viewport changes
// (_NET_WM_STATE_STICKY). Qt rewrites _NET_WM_STATE when it maps a window, so this is sent
// once the window is shown; nothing for a hidden window.
void setSticky(QWidget* window);

// Gives the window the keyboard: activation, and for override-redirect windows an explicit
// input focus, since no window manager hands it to them; a managed overlay is activated through
// the window manager as the user would (WindowSystemBackend::activateManagedWindow). On GNOME the focus is given again until
// mutter shows that it followed (CompositorFocusConfirmation).
void makeKey(QWidget* window);

}  // namespace WindowLevel
