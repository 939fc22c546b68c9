#pragma once

class QWidget;

// Window levels of the desktop model on X11. Level 3 (pins, conversation windows) is a
// frameless tool window that the window manager keeps above ordinary windows; levels 26 and
// up (capture overlays, capture panels, the tour) are override-redirect windows, which the
// window manager does not stack, so we keep their order ourselves: whenever one of them is
// ordered front, every window of a higher level is raised again above it, in level order.
namespace WindowLevel {

constexpr int kNormal = 0;
constexpr int kFloating = 3;
constexpr int kCaptureOverlay = 26;
constexpr int kCapturePanel = 27;
constexpr int kTourScrim = 28;
constexpr int kTourRing = 29;
constexpr int kTourCallout = 30;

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
// input focus, since no window manager hands it to them.
void makeKey(QWidget* window);

}  // namespace WindowLevel
