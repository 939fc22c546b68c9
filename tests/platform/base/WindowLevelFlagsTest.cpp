#include <gtest/gtest.h>

#include "platform/WindowLevel.h"
#include "platform/WindowLevelFlags.h"

using Style = WindowLevelFlags::Style;

TEST(WindowLevelFlagsTest, EachSessionGetsItsStyle)
{
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::x11, QStringLiteral("xcb")), Style::x11);
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::gnome, QStringLiteral("xcb")), Style::gnome);
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::otherWayland, QStringLiteral("xcb")), Style::x11);
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::kde, QStringLiteral("xcb")), Style::kde);
    // What decides is the platform the program really runs on.
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::wlroots, QStringLiteral("wayland")), Style::wayland);
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::gnome, QStringLiteral("wayland")), Style::wayland);
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::wlroots, QStringLiteral("xcb")), Style::x11);
    EXPECT_EQ(WindowLevelFlags::styleFor(DesktopSession::kde, QStringLiteral("offscreen")), Style::x11);
}

TEST(WindowLevelFlagsTest, OnlyKWinsXwaylandManagesTheOverlays)
{
    EXPECT_TRUE(WindowLevelFlags::managesOverlays(Style::kde));
    for (const Style style : {Style::x11, Style::gnome, Style::wayland})
        EXPECT_FALSE(WindowLevelFlags::managesOverlays(style));
}

TEST(WindowLevelFlagsTest, LevelsBecomeTheFlagsOfEachStyle)
{
    const Qt::WindowFlags frameless = Qt::FramelessWindowHint;
    const Qt::WindowFlags x11Floating = Qt::Tool | Qt::WindowStaysOnTopHint | frameless;
    const Qt::WindowFlags x11Capture = Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint | frameless;
    struct Case {
        const char* name;
        Qt::WindowFlags current;
        int level;
        Style style;
        Qt::WindowFlags expected;
    };
    const Case cases[] = {
        {"x11 floating", Qt::Window, WindowLevel::kFloating, Style::x11, x11Floating},
        {"x11 overlay", Qt::Window, WindowLevel::kCaptureOverlay, Style::x11, x11Capture},
        {"x11 panel", Qt::Tool, WindowLevel::kCapturePanel, Style::x11, x11Capture},
        {"x11 back to normal", x11Floating, WindowLevel::kNormal, Style::x11, frameless},
        // Mutter places and stacks X windows as an X window manager does.
        {"gnome floating", Qt::Window, WindowLevel::kFloating, Style::gnome, x11Floating},
        {"gnome overlay", Qt::Window, WindowLevel::kCaptureOverlay, Style::gnome, x11Capture},
        // KWin hides tool windows when another window takes focus: a plain window kept above.
        {"kde floating", Qt::Tool | frameless, WindowLevel::kFloating, Style::kde,
            Qt::Window | Qt::WindowStaysOnTopHint | frameless},
        // KWin gives an override-redirect window no keyboard: the overlay is a managed window
        // kept above, the panels over it override-redirect.
        {"kde overlay", x11Capture, WindowLevel::kCaptureOverlay, Style::kde,
            Qt::Window | Qt::WindowStaysOnTopHint | frameless},
        {"kde panel", Qt::Tool, WindowLevel::kCapturePanel, Style::kde, x11Capture},
        // A native Wayland client: the overlay a toplevel, what lies above it popups of it.
        {"wayland overlay", x11Capture, WindowLevel::kCaptureOverlay, Style::wayland, Qt::Window | frameless},
        {"wayland panel", Qt::Tool | frameless, WindowLevel::kCapturePanel, Style::wayland, Qt::ToolTip | frameless},
        {"wayland tour", Qt::Window, WindowLevel::kTourCallout, Style::wayland, Qt::ToolTip | frameless},
        {"wayland floating", Qt::ToolTip | frameless, WindowLevel::kFloating, Style::wayland, Qt::Window | frameless},
        // Hints other than the level's own stay.
        {"other hints stay", Qt::Window | Qt::WindowDoesNotAcceptFocus, WindowLevel::kCapturePanel, Style::wayland,
            Qt::ToolTip | frameless | Qt::WindowDoesNotAcceptFocus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowLevelFlags::flags(c.current, c.level, c.style), c.expected);
    }
}
