#include "platform/PlatformServices.h"

#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include "platform/ApplicationBundle.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/WindowLevel.h"
#include "platform/memory/InMemoryDisplayCapture.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/memory/InMemoryKeychain.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"
#include "platform/memory/InMemoryWindowSystem.h"
#include "platform/wayland/WaylandWindowSystem.h"
#include "platform/wayland/gnome/GnomeHotKeyBackend.h"
#include "platform/wayland/gnome/GnomeXwaylandScale.h"
#include "platform/wayland/kde/KWinScreenShotCapture.h"
#include "platform/wayland/kde/KdeHotKeyBackend.h"
#include "platform/wayland/kde/KdeXwaylandScale.h"
#include "platform/wayland/portal/PortalScreenshotCapture.h"
#include "platform/wayland/sway/SwayIpcClient.h"
#include "platform/wayland/sway/SwayWindowPlacement.h"
#include "platform/wayland/wlroots/CompositorBindingHotKeyBackend.h"
#include "platform/wayland/wlroots/WlrScreencopyCapture.h"
#include "platform/x11/X11DisplayCapture.h"
#include "platform/x11/X11HotKeyBackend.h"
#include "platform/x11/X11MonitorList.h"
#include "platform/x11/X11RootResources.h"
#include "platform/x11/X11WindowSystem.h"

Q_LOGGING_CATEGORY(lcPlatform, "com.vantorel.platform", QtInfoMsg)

namespace {

// The display capture of a Wayland session, by desktop: KWin's screenshot service on KDE,
// in-process screencopy on wlroots compositors, the desktop portal's screenshot on GNOME and
// every other Wayland desktop.
std::shared_ptr<DisplayCaptureBackend> waylandCapture(DesktopSession session, PlatformServices::TextLookup lookup)
{
    switch (session) {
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

// The program's path as the desktop should start it for a hot key: the AppImage when it runs
// from one.
QString hotKeyProgramPath()
{
    return ApplicationBundle::appImagePath().value_or(ApplicationBundle::executablePath());
}

// The hot-key backend of a Wayland desktop: KDE's global shortcut service, GNOME's custom key
// bindings, the lines a wlroots compositor's configuration needs. None where the X11 backend
// serves (other Wayland desktops) or when the desktop's service or schemas are missing.
std::shared_ptr<HotKeyBackend> waylandHotKeys(DesktopSession session)
{
    switch (session) {
    case DesktopSession::gnome: {
        auto backend = std::make_shared<GnomeHotKeyBackend>(hotKeyProgramPath());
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
        return std::make_shared<CompositorBindingHotKeyBackend>(hotKeyProgramPath());
    case DesktopSession::x11:
    case DesktopSession::otherWayland:
        break;
    }
    return nullptr;
}

QString runningWindowPlatform()
{
    return qGuiApp ? QGuiApplication::platformName() : QString();
}

}  // namespace

PlatformServices::Kind PlatformServices::selectedKind()
{
    const QString value = qEnvironmentVariable(kSelectionVariable).trimmed();
    if (value.isEmpty())
        return Kind::system;
    if (value == QLatin1String("memory"))
        return Kind::memory;
    if (value == QLatin1String("x11"))
        return Kind::x11;
    qCWarning(lcPlatform, "%s=%s is not a platform set (x11 or memory); using the system's", kSelectionVariable,
        qPrintable(value));
    return Kind::system;
}

PlatformServices PlatformServices::create(TextLookup lookup, DesktopSession session)
{
    switch (selectedKind()) {
    case Kind::memory:
        return inMemory();
    case Kind::x11:
        return x11(std::move(lookup), session);
    case Kind::system:
        break;
    }
    if (session == DesktopSession::x11)
        return x11(std::move(lookup));
    return wayland(std::move(lookup), session);
}

PlatformServices PlatformServices::x11(TextLookup lookup, DesktopSession session)
{
    PlatformServices services;
    services.session = session;
    services.displayCapture = std::make_shared<X11DisplayCapture>(lookup);
    services.hotKeys = std::make_shared<X11HotKeyBackend>();
    services.keychain = std::make_shared<SecretServiceKeychain>();
    services.textRecognition = std::make_shared<TextRecognitionHelperEngine>(std::move(lookup));
    services.windowSystem = windowSystemFor(session, runningWindowPlatform());
    return services;
}

PlatformServices PlatformServices::wayland(TextLookup lookup, DesktopSession session)
{
    PlatformServices services = x11(lookup, session);
    // A Wayland session captures through its desktop's own service, never through X11 grabs.
    if (auto capture = waylandCapture(session, std::move(lookup)))
        services.displayCapture = std::move(capture);
    // A Wayland desktop holds the keys itself; its backend, where there is one.
    if (auto hotKeys = waylandHotKeys(session))
        services.hotKeys = std::move(hotKeys);
    const QString swaySocket = SwayIpcClient::socketFromEnvironment();
    if (session == DesktopSession::wlroots && !swaySocket.isEmpty())
        services.windowPlacement = std::make_shared<SwayWindowPlacement>(
            swaySocket, QCoreApplication::applicationPid());
    return services;
}

PlatformServices PlatformServices::inMemory()
{
    PlatformServices services;
    services.displayCapture = std::make_shared<InMemoryDisplayCapture>();
    services.hotKeys = std::make_shared<InMemoryHotKeyBackend>();
    services.keychain = std::make_shared<InMemoryKeychain>();
    services.textRecognition = std::make_shared<InMemoryTextRecognitionEngine>();
    services.windowSystem = std::make_shared<InMemoryWindowSystem>();
    return services;
}

std::shared_ptr<WindowSystemBackend> PlatformServices::windowSystemFor(
    DesktopSession session, const QString& platformName)
{
    if (platformName == QLatin1String("xcb"))
        return std::make_shared<X11WindowSystem>(session);
    if (platformName == QLatin1String("wayland"))
        return std::make_shared<WaylandWindowSystem>();
    if (platformName == QLatin1String("offscreen"))
        return std::make_shared<InMemoryWindowSystem>();
    WindowSystemBackend::Capabilities capabilities;
    capabilities.headless = platformName == QLatin1String("minimal");
    return std::make_shared<InMemoryWindowSystem>(capabilities);
}

void PlatformServices::install() const
{
    WindowSystemBackend::install(windowSystem);
    WindowLevel::configure(windowPlacement);
}

void PlatformServices::prepareWindowPlatform(DesktopSession session, const QString& platformName)
{
    // KWin doubles every X coordinate when an output has scale 2: the interface scales itself.
    if (session == DesktopSession::kde && platformName == QLatin1String("xcb"))
        KdeXwaylandScale::applyBeforeApplication(&X11RootResources::read);
    // Mutter shows X clients unscaled: each screen takes the scale of the monitor it shows.
    if (session == DesktopSession::gnome && platformName == QLatin1String("xcb"))
        GnomeXwaylandScale::applyBeforeApplication([] {
            std::vector<GnomeXwaylandScale::XMonitor> monitors;
            for (const X11MonitorList::Monitor& monitor : X11MonitorList::read())
                monitors.push_back({monitor.name, monitor.geometry.topLeft()});
            return monitors;
        });
}
