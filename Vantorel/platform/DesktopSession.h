#pragma once

#include <QProcessEnvironment>
#include <QString>

// The kind of desktop session the program runs in, read once from the environment at start-up.
// It decides the window platform (an X client or a native Wayland client) and which capture and
// hot key backends the program uses.
//
// X11: an X session. gnome, kde, wlroots: a Wayland session of that desktop family (wlroots
// covers sway and the other compositors built on it). otherWayland: a Wayland session of a
// desktop the program has no special backends for.
enum class DesktopSession { x11, gnome, kde, wlroots, otherWayland };

namespace DesktopSessions {

// The variable that forces a session kind ("x11", "gnome", "kde", "wlroots", "wayland"); an
// unknown value is ignored.
inline constexpr const char* kForceVariable = "VANTOREL_SESSION";

// The session the environment describes: VANTOREL_SESSION when it names a kind; else a Wayland
// session when XDG_SESSION_TYPE says "wayland" or WAYLAND_DISPLAY is set (and
// XDG_SESSION_TYPE does not say "x11"), its desktop from XDG_CURRENT_DESKTOP (a colon-separated
// list, matched case-insensitively); else X11.
DesktopSession detect(const QProcessEnvironment& environment);

// The Qt window platform plugin for the session: "xcb" (an XWayland client on GNOME and KDE,
// where only X windows are placed and kept above as asked) or "wayland" (on wlroots, where
// XWayland overlays get no keyboard).
QString windowPlatform(DesktopSession session);

// A short name for logs and settings: "x11", "gnome", "kde", "wlroots", "wayland".
QString name(DesktopSession session);

}  // namespace DesktopSessions
