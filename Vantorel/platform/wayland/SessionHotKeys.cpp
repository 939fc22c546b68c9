/*
 * Chooses the hot-key backend that fits a desktop session and finds the path of the program to
 * start.
 */
#include "platform/wayland/SessionHotKeys.h"

#include "platform/ApplicationBundle.h"
#include "platform/wayland/gnome/GnomeHotKeyBackend.h"
#include "platform/wayland/kde/KdeHotKeyBackend.h"
#include "platform/wayland/wlroots/CompositorBindingHotKeyBackend.h"

namespace SessionHotKeys {

std::shared_ptr<HotKeyBackend> create(DesktopSession session, const QString& programPath)
{
    switch (session) {
    case DesktopSession::gnome: {
        auto backend = std::make_shared<GnomeHotKeyBackend>(programPath);
        if (backend->isAvailable())
            return backend;
        return nullptr;
    }
    case DesktopSession::kde: {
        auto backend = std::make_shared<KdeHotKeyBackend>();
        if (backend->isAvailable())
            return backend;
        return nullptr;
    }
    case DesktopSession::wlroots:
        // Unlike the two cases above, this one is returned without an availability check.
        return std::make_shared<CompositorBindingHotKeyBackend>(programPath);
    case DesktopSession::x11:
    case DesktopSession::otherWayland:
        break;
    }
    // An empty pointer is an ordinary answer, so callers test for it.
    return nullptr;
}

QString programPath()
{
    // An AppImage's executable lies in a mount that goes away when the program exits, so the
    // AppImage file's own path comes first.
    return ApplicationBundle::appImagePath().value_or(ApplicationBundle::executablePath());
}

}  // namespace SessionHotKeys
