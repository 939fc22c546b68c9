#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "platform/DesktopSession.h"

class DisplayCaptureBackend;

// The display capture of a Wayland session, by desktop: KWin's screenshot service on KDE,
// in-process screencopy on wlroots compositors, the desktop portal's screenshot on GNOME and
// every other Wayland desktop. Nothing for an X11 session.
class WaylandDisplayCaptureFactory {
public:
    using TextLookup = std::function<QString(const QString&)>;

    static std::shared_ptr<DisplayCaptureBackend> create(DesktopSession session, TextLookup lookup);
};
