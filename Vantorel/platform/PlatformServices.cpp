#include "platform/PlatformServices.h"

#include <utility>

#include <QLoggingCategory>
#include <QProcessEnvironment>

#include "platform/DesktopSession.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/TesseractTextRecognitionEngine.h"
#include "platform/memory/InMemoryDisplayCapture.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "platform/memory/InMemoryKeychain.h"
#include "platform/memory/InMemoryTextRecognitionEngine.h"
#include "platform/wayland/WaylandDisplayCaptureFactory.h"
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

PlatformServices PlatformServices::create(TextLookup lookup)
{
    switch (selectedKind()) {
    case Kind::memory:
        return inMemory();
    case Kind::x11:
        break;
    }
    return x11(std::move(lookup));
}

PlatformServices PlatformServices::x11(TextLookup lookup)
{
    PlatformServices services;
    // A Wayland session captures through its desktop's own service, never through X11 grabs.
    services.displayCapture = WaylandDisplayCaptureFactory::create(
        DesktopSessions::detect(QProcessEnvironment::systemEnvironment()), lookup);
    if (!services.displayCapture)
        services.displayCapture = std::make_shared<X11DisplayCapture>(lookup);
    services.hotKeys = std::make_shared<X11HotKeyBackend>();
    services.keychain = std::make_shared<SecretServiceKeychain>();
    services.textRecognition = std::make_shared<TesseractTextRecognitionEngine>(std::move(lookup));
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
