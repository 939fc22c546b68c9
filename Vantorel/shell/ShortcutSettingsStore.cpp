#include "shell/ShortcutSettingsStore.h"

#include <utility>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ShortcutError.h"

ShortcutSettingsStore::ShortcutSettingsStore(UserDefaults& defaults, QString storageKey, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_storageKey(std::move(storageKey))
{ }

ShortcutSettingsStore& ShortcutSettingsStore::shared()
{
    // Process lifetime, like the defaults it reads.
    static ShortcutSettingsStore* store = new ShortcutSettingsStore(UserDefaults::standard(), kStandardStorageKey);
    return *store;
}

ShortcutConfiguration ShortcutSettingsStore::load() const
{
    const std::optional<QByteArray> data = m_defaults.data(m_storageKey);
    if (!data)
        return ShortcutConfiguration::standard();
    const std::optional<ShortcutConfiguration> configuration = ShortcutConfiguration::decoded(*data);
    if (!configuration)
        return ShortcutConfiguration::standard();
    try {
        configuration->validate();
    } catch (const ShortcutError&) {
        // Stored data that no longer passes is not reported: the standard shortcuts apply.
        return ShortcutConfiguration::standard();
    }
    return *configuration;
}

void ShortcutSettingsStore::save(const ShortcutConfiguration& configuration)
{
    configuration.validate();
    m_defaults.setData(m_storageKey, configuration.encoded());
    NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
}
