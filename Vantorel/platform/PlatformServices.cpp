#include "platform/PlatformServices.h"

#include <utility>

#include <QCoreApplication>
#include <QLoggingCategory>

#include "platform/SecretServiceKeychain.h"
#include "platform/TextRecognitionHelperEngine.h"
#include "platform/memory/InMemoryDisplayCapture.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/memory/InMemoryKeychain.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"
#include "platform/wayland/SessionHotKeys.h"
#include "platform/wayland/WaylandDisplayCaptureFactory.h"
#include "platform/wayland/sway/SwayIpcClient.h"
#include "platform/wayland/sway/SwayWindowPlacement.h"
#include "platform/x11/X11DisplayCapture.h"
#include "platform/x11/X11HotKeyBackend.h"

Q_LOGGING_CATEGORY(lcPlatform, "com.vantorel.platform", QtInfoMsg)

PlatformServices::Kind PlatformServices::selectedKind()
{
    const QString value = qEnvironmentVariable(kSelectionVariable).trimmed();
    if (value == QLatin1String("memory"))
        return Kind::memory;
    if (!value.isEmpty() && value != QLatin1String("x11"))
        qCWarning(lcPlatform, "%s=%s is not a platform set (x11 or memory); using x11", kSelectionVariable,
            qPrintable(value));
    return Kind::x11;
}

PlatformServices PlatformServices::create(TextLookup lookup, DesktopSession session)
{
    switch (selectedKind()) {
    case Kind::memory:
        return inMemory();
    case Kind::x11:
        break;
    }
    if (session == DesktopSession::x11)
        return x11(std::move(lookup));
    return wayland(std::move(lookup), session);
}

PlatformServices PlatformServices::x11(TextLookup lookup)
{
    PlatformServices services;
    services.displayCapture = std::make_shared<X11DisplayCapture>(lookup);
    services.hotKeys = std::make_shared<X11HotKeyBackend>();
    services.keychain = std::make_shared<SecretServiceKeychain>();
    services.textRecognition = std::make_shared<TextRecognitionHelperEngine>(std::move(lookup));
    return services;
}

PlatformServices PlatformServices::wayland(TextLookup lookup, DesktopSession session)
{
    PlatformServices services = x11(lookup);
    services.session = session;
    // A Wayland session captures through its desktop's own service, never through X11 grabs.
    if (auto capture = WaylandDisplayCaptureFactory::create(session, std::move(lookup)))
        services.displayCapture = std::move(capture);
    // A Wayland desktop holds the keys itself; its backend, where there is one.
    if (auto hotKeys = SessionHotKeys::create(session, SessionHotKeys::programPath()))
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
    return services;
}
