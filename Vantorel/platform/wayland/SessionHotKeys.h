#pragma once

#include <memory>

#include <QString>

#include "platform/DesktopSession.h"

class HotKeyBackend;

// The hot-key backend of a Wayland desktop session: KDE's global shortcut service, GNOME's
// custom key bindings, the lines a wlroots compositor's configuration needs. None where the
// X11 backend serves (an X session, other Wayland desktops) or when the desktop's service or
// schemas are missing.
namespace SessionHotKeys {

// `programPath`: the program the desktop starts for a hot key.
std::shared_ptr<HotKeyBackend> create(DesktopSession session, const QString& programPath);

// The program's path as the desktop should start it: the AppImage when it runs from one.
QString programPath();

}  // namespace SessionHotKeys
