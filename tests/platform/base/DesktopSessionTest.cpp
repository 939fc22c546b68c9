/*
 * Checks how the desktop session is read from environment variables, and which window platform
 * follows from it. A table row becomes a QProcessEnvironment of its own, so detect() is tested
 * without touching the environment of the process. The rows show an order of precedence: a
 * recognised forced name comes first, then the session type, then the Wayland socket, and the
 * desktop name picks among the Wayland kinds.
 */
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "platform/DesktopSession.h"

namespace {

struct SessionCase {
    const char* sessionType;
    const char* waylandDisplay;
    const char* currentDesktop;
    // Matched without regard to case, as "Wlroots" gives wlroots. An unknown value such as "bogus"
    // is passed over, so a KDE session stays kde.
    const char* forced;
    DesktopSession expected;
};

QProcessEnvironment environmentOf(const SessionCase& c)
{
    QProcessEnvironment environment;
    // Null leaves the variable out altogether, which differs from inserting an empty value.
    const auto set = [&](const char* name, const char* value) {
        if (value)
            environment.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    };
    set("XDG_SESSION_TYPE", c.sessionType);
    set("WAYLAND_DISPLAY", c.waylandDisplay);
    set("XDG_CURRENT_DESKTOP", c.currentDesktop);
    set(DesktopSessions::kForceVariable, c.forced);
    return environment;
}

TEST(DesktopSessionTest, ReadsTheSessionFromTheEnvironment)
{
    // With a type of "tty" or none, a WAYLAND_DISPLAY is enough for a Wayland session: "tty",
    // "wayland-1" and "Hyprland" give wlroots. With nothing set the answer is x11.
    const SessionCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, DesktopSession::x11},
        {"x11", nullptr, "GNOME", nullptr, DesktopSession::x11},
        // An X session started from a Wayland one keeps WAYLAND_DISPLAY; the session type wins.
        {"x11", "wayland-0", "GNOME", nullptr, DesktopSession::x11},
        {"wayland", "wayland-0", "GNOME", nullptr, DesktopSession::gnome},
        {"wayland", "wayland-0", "ubuntu:GNOME", nullptr, DesktopSession::gnome},
        {"wayland", "wayland-0", "KDE", nullptr, DesktopSession::kde},
        {"wayland", "wayland-1", "sway", nullptr, DesktopSession::wlroots},
        {nullptr, "wayland-1", "sway", nullptr, DesktopSession::wlroots},
        {"tty", "wayland-1", "Hyprland", nullptr, DesktopSession::wlroots},
        {"wayland", "wayland-0", "XFCE", nullptr, DesktopSession::otherWayland},
        {"wayland", "wayland-0", nullptr, nullptr, DesktopSession::otherWayland},
        {"wayland", "wayland-0", "GNOME", "x11", DesktopSession::x11},
        {nullptr, nullptr, nullptr, "Wlroots", DesktopSession::wlroots},
        {nullptr, nullptr, nullptr, "wayland", DesktopSession::otherWayland},
        {"wayland", "wayland-0", "KDE", "bogus", DesktopSession::kde},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sessionType ? c.sessionType : "-") << " / "
                                        << (c.currentDesktop ? c.currentDesktop : "-") << " / "
                                        << (c.forced ? c.forced : "-"));
        EXPECT_EQ(DesktopSessions::detect(environmentOf(c)), c.expected);
    }
}

TEST(DesktopSessionTest, OnlyWlrootsRunsAsANativeWaylandClient)
{
    EXPECT_EQ(DesktopSessions::windowPlatform(DesktopSession::wlroots), QStringLiteral("wayland"));
    // In the three Wayland sessions listed here, xcb means that the windows go through Xwayland.
    for (const DesktopSession session :
        {DesktopSession::x11, DesktopSession::gnome, DesktopSession::kde, DesktopSession::otherWayland})
        EXPECT_EQ(DesktopSessions::windowPlatform(session), QStringLiteral("xcb"));
}

}  // namespace
