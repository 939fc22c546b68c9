#include <memory>

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/ActiveWindow.h"
#include "platform/BackingStorePages.h"
#include "platform/DesktopCompositor.h"
#include "platform/KeyboardLayout.h"
#include "platform/PlatformServices.h"
#include "platform/WindowLevel.h"
#include "platform/WindowSystemBackend.h"
#include "platform/memory/InMemoryWindowSystem.h"
#include "platform/wayland/WaylandWindowSystem.h"
#include "platform/x11/X11WindowSystem.h"

namespace {

using Style = WindowLevelFlags::Style;

// Installs a window system for the life of the guard, then goes back to the running platform's.
class InstalledWindowSystem {
public:
    explicit InstalledWindowSystem(std::shared_ptr<WindowSystemBackend> windowSystem)
    {
        WindowSystemBackend::install(std::move(windowSystem));
    }
    ~InstalledWindowSystem() { WindowSystemBackend::install(nullptr); }
    InstalledWindowSystem(const InstalledWindowSystem&) = delete;
    InstalledWindowSystem& operator=(const InstalledWindowSystem&) = delete;
};

}  // namespace

// What each window platform's window system declares: what the code above the platform used
// to read off the platform's name and the session.
TEST(WindowSystemTest, EachWindowPlatformDeclaresWhatItDoes)
{
    struct Case {
        const char* name;
        DesktopSession session;
        const char* platform;
        Style style;
        bool keyboardGrab;
        bool exclusiveClipboard;
        bool foreignParents;
        bool keepsOverlays;
        bool populatesOnWorker;
        bool processMemory;
        bool sharedWithServer;
        bool headless;
        // Only KWin's XWayland: overlays it manages and activates, and a clipboard it carries
        // to Wayland programs only from an active window.
        bool managedOverlays = false;
        bool clipboardNeedsActiveWindow = false;
    };
    const Case cases[] = {
        {"X session", DesktopSession::x11, "xcb", Style::x11, true, true, true, true, false, true, true, false},
        {"XWayland on GNOME", DesktopSession::gnome, "xcb", Style::gnome, true, true, true, false, false, true, true,
            false},
        {"XWayland on KDE", DesktopSession::kde, "xcb", Style::kde, true, true, true, false, false, true, true, false,
            true, true},
        {"XWayland elsewhere", DesktopSession::otherWayland, "xcb", Style::x11, true, true, true, false, false, true,
            true, false},
        {"native Wayland on sway", DesktopSession::wlroots, "wayland", Style::wayland, false, false, false, true, true,
            false, false, false},
        {"native Wayland on GNOME", DesktopSession::gnome, "wayland", Style::wayland, false, false, false, true, true,
            false, false, false},
        {"offscreen", DesktopSession::x11, "offscreen", Style::x11, false, false, false, false, true, true, false,
            true},
        {"offscreen in a KDE session", DesktopSession::kde, "offscreen", Style::x11, false, false, false, false, true,
            true, false, true},
        {"minimal", DesktopSession::x11, "minimal", Style::x11, false, false, false, false, false, false, false, true},
        {"another platform", DesktopSession::x11, "vnc", Style::x11, false, false, false, false, false, false, false,
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto windowSystem = PlatformServices::windowSystemFor(c.session, QString::fromLatin1(c.platform));
        ASSERT_NE(windowSystem, nullptr);
        const WindowSystemBackend::Capabilities can = windowSystem->capabilities();
        EXPECT_EQ(can.windowStyle, c.style);
        EXPECT_EQ(can.keyboardGrab, c.keyboardGrab);
        EXPECT_EQ(can.exclusiveClipboardOwnership, c.exclusiveClipboard);
        EXPECT_EQ(can.foreignTransientParents, c.foreignParents);
        EXPECT_EQ(can.keepsOverlayWindows, c.keepsOverlays);
        EXPECT_EQ(can.populatesNewBuffersOnWorker, c.populatesOnWorker);
        EXPECT_EQ(can.backingStoreIsProcessMemory, c.processMemory);
        EXPECT_EQ(can.backingStoreSharedWithServer, c.sharedWithServer);
        EXPECT_EQ(can.headless, c.headless);
        EXPECT_EQ(can.managedOverlays, c.managedOverlays);
        EXPECT_EQ(can.clipboardNeedsActiveWindow, c.clipboardNeedsActiveWindow);
    }
    EXPECT_NE(dynamic_cast<X11WindowSystem*>(
                  PlatformServices::windowSystemFor(DesktopSession::x11, QStringLiteral("xcb")).get()),
        nullptr);
    EXPECT_NE(dynamic_cast<WaylandWindowSystem*>(
                  PlatformServices::windowSystemFor(DesktopSession::wlroots, QStringLiteral("wayland")).get()),
        nullptr);
}

// Without a display behind it, the X11 window system answers nothing and does nothing.
TEST(WindowSystemTest, TheX11WindowSystemWithoutAnXDisplayDoesNothing)
{
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    X11WindowSystem windowSystem(DesktopSession::gnome);
    QWidget window;
    EXPECT_EQ(windowSystem.activeWindow(), std::nullopt);
    EXPECT_TRUE(windowSystem.keyTexts(0).isEmpty());
    EXPECT_FALSE(windowSystem.compositorActive());
    EXPECT_FALSE(windowSystem.serverRoundTrip());
    windowSystem.activateWindow(42);
    windowSystem.setOnAllDesktops(&window);
    windowSystem.setSticky(&window);
    windowSystem.focusUnmanagedWindow(&window);
    windowSystem.activateManagedWindow(&window);
    windowSystem.keepOffTaskbar(&window);
}

// The desktop wrappers reach the window system installed for the program, and nothing else.
TEST(WindowSystemTest, TheWrappersAskTheInstalledWindowSystem)
{
    auto windowSystem = std::make_shared<InMemoryWindowSystem>();
    windowSystem->setActiveWindow(ActiveWindow::Window {77, 1234});
    windowSystem->setKeyTexts(0, {QStringLiteral("ф"), QStringLiteral("a")});
    windowSystem->setCompositorActive(false);
    {
        const InstalledWindowSystem installed(windowSystem);
        const std::optional<ActiveWindow::Window> active = ActiveWindow::current();
        ASSERT_TRUE(active);
        EXPECT_EQ(active->id, 77u);
        EXPECT_EQ(active->processID, 1234);
        ActiveWindow::activate(77);
        EXPECT_EQ(windowSystem->activatedWindows(), std::vector<std::uint32_t> {77});
        EXPECT_EQ(KeyboardLayout::keyTexts(0), QStringList({QStringLiteral("ф"), QStringLiteral("a")}));
        EXPECT_FALSE(DesktopCompositor::isActive());
    }
    // Back to the running platform's (offscreen): no active window, and windows are composited.
    EXPECT_EQ(ActiveWindow::current(), std::nullopt);
    EXPECT_TRUE(DesktopCompositor::isActive());
}

// Window levels become the flags of the installed window system's style.
TEST(WindowSystemTest, WindowLevelsFollowTheInstalledStyle)
{
    struct Case {
        const char* name;
        Style style;
        Qt::WindowFlags expectedType;
    };
    const Case cases[] = {
        {"X11: override-redirect", Style::x11, Qt::Tool},
        {"native Wayland: a popup of the overlay", Style::wayland, Qt::ToolTip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSystemBackend::Capabilities capabilities = InMemoryWindowSystem::offscreenCapabilities();
        capabilities.windowStyle = c.style;
        const InstalledWindowSystem installed(std::make_shared<InMemoryWindowSystem>(capabilities));
        QWidget panel;
        WindowLevel::apply(&panel, WindowLevel::kCapturePanel);
        EXPECT_EQ(panel.windowFlags() & Qt::WindowType_Mask, c.expectedType);
        EXPECT_EQ(panel.windowFlags().testFlag(Qt::X11BypassWindowManagerHint), c.style == Style::x11);
    }
}

// Where the window system manages the overlays, an overlay shows full screen, off the task bar,
// and is made key through the window manager; elsewhere it stays override-redirect, shown as it
// is and focused directly.
TEST(WindowSystemTest, ManagedOverlaysShowFullScreenOffTheTaskbarAndAreActivatedByTheWindowManager)
{
    struct Case {
        const char* name;
        Style style;
        bool managed;
    };
    const Case cases[] = {
        {"KWin's XWayland", Style::kde, true},
        {"an X session", Style::x11, false},
        {"mutter's XWayland", Style::gnome, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSystemBackend::Capabilities capabilities = InMemoryWindowSystem::offscreenCapabilities();
        capabilities.windowStyle = c.style;
        capabilities.managedOverlays = WindowLevelFlags::managesOverlays(c.style);
        auto windowSystem = std::make_shared<InMemoryWindowSystem>(capabilities);
        const InstalledWindowSystem installed(windowSystem);
        QWidget overlay;
        overlay.setGeometry(0, 0, 200, 100);
        WindowLevel::apply(&overlay, WindowLevel::kCaptureOverlay);
        QWidget panel;
        WindowLevel::apply(&panel, WindowLevel::kCapturePanel);
        WindowLevel::orderFront(&overlay);
        WindowLevel::orderFront(&panel);
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(overlay.isFullScreen(), c.managed);
        EXPECT_EQ(overlay.windowFlags().testFlag(Qt::X11BypassWindowManagerHint), !c.managed);
        EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The panels above stay override-redirect whatever the overlays are.
        EXPECT_TRUE(panel.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
        WindowLevel::makeKey(&overlay);
        WindowLevel::makeKey(&panel);
        const std::vector<QWidget*> managed = c.managed ? std::vector<QWidget*> {&overlay} : std::vector<QWidget*> {};
        EXPECT_EQ(windowSystem->windowsKeptOffTaskbar(), managed);
        EXPECT_EQ(windowSystem->activatedManagedWindows(), managed);
    }
}

// A backing store is worked on only where the window system says its pixels are this
// process's own.
TEST(WindowSystemTest, BackingStorePagesFollowTheInstalledWindowSystem)
{
    QWidget window;
    window.resize(64, 32);
    {
        WindowSystemBackend::Capabilities capabilities;
        capabilities.backingStoreIsProcessMemory = false;
        const InstalledWindowSystem installed(std::make_shared<InMemoryWindowSystem>(capabilities));
        EXPECT_FALSE(BackingStorePages::prefault(&window, [](QImage&) {}).isValid());
        EXPECT_TRUE(BackingStorePages::buffer(&window).isNull());
    }
    // Offscreen the pixels are this process's: the first frame is written on a worker.
    bool drawn = false;
    QFuture<void> writing = BackingStorePages::prefault(
        &window, [&drawn](QImage& pixels) { drawn = pixels.width() >= 64; });
    ASSERT_TRUE(writing.isValid());
    writing.waitForFinished();
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(BackingStorePages::buffer(&window).isNull());
    // Nothing shares them with a server there: nothing to wait for, nothing to free.
    EXPECT_FALSE(BackingStorePages::serverCaughtUp().isValid());
    EXPECT_FALSE(BackingStorePages::discard(&window).isValid());
}
