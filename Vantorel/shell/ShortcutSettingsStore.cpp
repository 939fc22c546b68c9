#include "shell/ShortcutSettingsStore.h"

#include <utility>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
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
    const std::optional<QByteArray> previous = m_defaults.data(m_storageKey);
    if (!m_defaults.setData(m_storageKey, configuration.encoded())) {
        // Nothing reached the disk: put the old value back so that this run and the next one
        // agree, and tell the caller instead of announcing a change.
        if (previous)
            m_defaults.setData(m_storageKey, *previous);
        else
            m_defaults.remove(m_storageKey);
        throw ShortcutError(localizedText(QStringLiteral("快捷键未能保存到磁盘，原快捷键保持不变。")));
    }
    NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
}
