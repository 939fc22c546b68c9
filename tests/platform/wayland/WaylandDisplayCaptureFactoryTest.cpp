/*
 * Checks which capture backend the factory builds for each desktop session: none for X11, a
 * backend of its own for wlroots and for KDE, and the portal for GNOME and other Wayland desktops.
 */
#include <memory>

#include <gtest/gtest.h>

#include "platform/wayland/WaylandDisplayCaptureFactory.h"
#include "platform/wayland/kde/KWinScreenShotCapture.h"
#include "platform/wayland/portal/PortalScreenshotCapture.h"
#include "platform/wayland/wlroots/WlrScreencopyCapture.h"

namespace {

template <typename Backend>
bool makes(DesktopSession session)
{
    const auto backend = WaylandDisplayCaptureFactory::create(session, {});
    // A null backend or one of another type gives false.
    return backend && std::dynamic_pointer_cast<Backend>(backend);
}

TEST(WaylandDisplayCaptureFactory, PicksEachDesktopsOwnCapture)
{
    EXPECT_EQ(WaylandDisplayCaptureFactory::create(DesktopSession::x11, {}), nullptr);
    EXPECT_TRUE(makes<WlrScreencopyCapture>(DesktopSession::wlroots));
    EXPECT_TRUE(makes<KWinScreenShotCapture>(DesktopSession::kde));
    EXPECT_TRUE(makes<PortalScreenshotCapture>(DesktopSession::gnome));
    EXPECT_TRUE(makes<PortalScreenshotCapture>(DesktopSession::otherWayland));
}

}  // namespace
