/*
 * Picks the capture backend for a session and moves the text lookup into it; the two cases that
 * break out of the switch share the portal backend after it.
 */
#include "platform/wayland/WaylandDisplayCaptureFactory.h"

#include "platform/wayland/kde/KWinScreenShotCapture.h"
#include "platform/wayland/portal/PortalScreenshotCapture.h"
#include "platform/wayland/wlroots/WlrScreencopyCapture.h"

std::shared_ptr<DisplayCaptureBackend> WaylandDisplayCaptureFactory::create(DesktopSession session, TextLookup lookup)
{
    switch (session) {
    // The text lookup goes unused here, and the caller has to handle the null pointer.
    case DesktopSession::x11:
        return nullptr;
    case DesktopSession::wlroots:
        return std::make_shared<WlrScreencopyCapture>(std::move(lookup));
    case DesktopSession::kde:
        return std::make_shared<KWinScreenShotCapture>(std::move(lookup));
    case DesktopSession::gnome:
    case DesktopSession::otherWayland:
        break;
    }
    return std::make_shared<PortalScreenshotCapture>(std::move(lookup));
}
