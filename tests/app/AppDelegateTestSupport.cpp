#include "AppDelegateTestSupport.h"

#include <memory>

#include <QDateTime>
#include <QMenu>
#include <QUrl>

#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "shell/HotKey.h"
#include "usage/ProductUsageReporter.h"

AppDelegate::Configuration delegateTestConfiguration(UserDefaults& defaults, QStringList arguments)
{
    AppDelegate::Configuration configuration;
    configuration.defaults = &defaults;
    configuration.usageReporter = std::make_unique<ProductUsageReporter>(
        defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://127.0.0.1:9/v1/product-usage"), "1.0.0",
        false);
    configuration.platform = PlatformServices::inMemory();
    configuration.arguments = std::move(arguments);
    configuration.presentStatusMenu = [](QMenu*) {};
    return configuration;
}

void useHotKeys(AppDelegate::Configuration& configuration, ShortcutSettingsStore& store, HotKeyBackend& backend)
{
    configuration.shortcutStore = &store;
    configuration.registerHotKey = [&backend](uint16_t keyCode, uint64_t modifierBits,
                                       GlobalShortcutController::Handler handler) {
        return HotKey::registration(keyCode, modifierBits, std::move(handler), backend);
    };
}
