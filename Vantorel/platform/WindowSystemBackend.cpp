#include "platform/WindowSystemBackend.h"

#include <mutex>
#include <utility>
#include <vector>

#include <QGuiApplication>

#include "platform/PlatformServices.h"

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<WindowSystemBackend> windowSystem;
    // Made for the running platform when nothing was installed.
    std::shared_ptr<WindowSystemBackend> fallback;
    // Those installed before: a reference current() gave out stays good.
    std::vector<std::shared_ptr<WindowSystemBackend>> replaced;
};

Installed& installed()
{
    static Installed state;
    return state;
}

}  // namespace

WindowSystemBackend& WindowSystemBackend::current()
{
    Installed& state = installed();
    const std::lock_guard lock(state.mutex);
    if (state.windowSystem)
        return *state.windowSystem;
    // Before the application object there is no platform yet: nothing is kept for later.
    if (!qGuiApp) {
        static const std::shared_ptr<WindowSystemBackend> beforeApplication = PlatformServices::windowSystemFor(
            DesktopSession::x11, QString());
        return *beforeApplication;
    }
    if (!state.fallback)
        state.fallback = PlatformServices::windowSystemFor(DesktopSession::x11, QGuiApplication::platformName());
    return *state.fallback;
}

void WindowSystemBackend::install(std::shared_ptr<WindowSystemBackend> windowSystem)
{
    Installed& state = installed();
    const std::lock_guard lock(state.mutex);
    if (state.windowSystem)
        state.replaced.push_back(std::move(state.windowSystem));
    state.windowSystem = std::move(windowSystem);
}
