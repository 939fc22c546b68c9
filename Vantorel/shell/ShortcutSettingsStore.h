#pragma once

#include <QObject>
#include <QString>

#include "shell/ShortcutConfiguration.h"

class UserDefaults;

// Where the shortcut configuration lives: a data value holding its JSON under one user-defaults
// key. Every successful save posts "Vantorel.shortcutsDidChange" on the default notification
// center, with the store as its object.
class ShortcutSettingsStore : public QObject {
    Q_OBJECT
public:
    static inline const QString kStandardStorageKey = QStringLiteral("keyboardShortcuts.v1");
    static inline const QString kDidChangeNotification = QStringLiteral("Vantorel.shortcutsDidChange");

    ShortcutSettingsStore(UserDefaults& defaults, QString storageKey, QObject* parent = nullptr);

    // The application's store: the standard user defaults, "keyboardShortcuts.v1".
    static ShortcutSettingsStore& shared();

    UserDefaults& defaults() const { return m_defaults; }
    const QString& storageKey() const { return m_storageKey; }

    // The stored configuration, or the standard one when nothing usable is stored (absent, not
    // data, not decodable, or refused by validation). Never writes.
    ShortcutConfiguration load() const;
    // Validates, then stores the configuration and posts the change notification. Throws the
    // validation's ShortcutError and changes nothing when it is refused; throws ShortcutError too
    // when the configuration could not be written, after restoring the stored value.
    void save(const ShortcutConfiguration& configuration);

private:
    UserDefaults& m_defaults;
    const QString m_storageKey;
};
