#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QVariantMap>

class UserDefaults;

// Carries the former product's state over without moving files: its preferences are copied
// once into the application's own domain, and its conversation folder stays in use until the
// application's own folder holds a database.
//
// The former product's preference domains ("dev.dorvik.larkvisepro", "LarkvisePro") are read
// from their own domain files beside the application's, $XDG_CONFIG_HOME/Vantorel/<domain>.json
// (UserDefaults::domainFilePath), and are never changed.

// The marker that ends the migration for good once it holds true.
inline const QString kPreferenceMigrationMarkerKey = QStringLiteral("identityMigration.preferences.v1");

// Reads one persistent domain by name (an empty dictionary when it does not exist).
using PreferenceDomainReader = std::function<QVariantMap(const QString& domain)>;

// Called once by the program entry before anything reads a preference.
void runPreferenceMigration();

// Copies every key of the former domains, in list order, into `defaults` (the store of the
// domain named `domain`) unless it already has the key, with "LarkvisePro.MenuBar" in key
// names rewritten to "Vantorel.MenuBar", then sets the marker. Does nothing once the marker
// holds true. A former domain named like the current one is skipped. Never fails.
void migrateLegacyPreferences(UserDefaults& defaults, const QString& domain, const QStringList& legacyDomains,
    const PreferenceDomainReader& readDomain = {});

// The folder in which the conversation database lives or is to be created: below `base`
// (default: the user's data folder, $XDG_DATA_HOME, created when missing) "Vantorel/
// Conversations", unless that folder holds no "history.sqlite3" and the former product's
// "Larkvise Pro/Conversations" exists, which is then used in place. Creates neither folder.
// Throws PlatformError when the data folder cannot be found or created.
QString conversationStorageDirectory(const std::optional<QString>& base = std::nullopt);
