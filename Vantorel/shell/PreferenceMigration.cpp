/*
 * Takes over the former product's preferences and finds its conversations. The migration merges
 * the legacy domains into the current store key by key and then sets a marker that makes later
 * runs return at once. The conversation folder is not migrated: each call looks at the disk and
 * picks a folder.
 */
#include "shell/PreferenceMigration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/BuildInfo.h"
#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "shell/PrivateFolder.h"

namespace {

const QString kFormerStatusItemName = QStringLiteral("LarkvisePro.MenuBar");
const QString kStatusItemName = QStringLiteral("Vantorel.MenuBar");
const QStringList kLegacyDomains {QStringLiteral("dev.dorvik.larkvisepro"), QStringLiteral("LarkvisePro")};

const QString kCurrentConversationsFolder = QStringLiteral("Vantorel/Conversations");
const QString kFormerConversationsFolder = QStringLiteral("Larkvise Pro/Conversations");
const QString kDatabaseFileName = QStringLiteral("history.sqlite3");

// The error code of a folder that cannot be created (as the file manager reports it).
constexpr int kFileWriteUnknownError = 512;

QVariantMap readDomainFile(const QString& domain)
{
    const QString path = UserDefaults::domainFilePath(domain);
    if (!QFileInfo::exists(path))
        return {};
    return UserDefaults(path).dictionaryRepresentation();
}

// Without a bundle identifier the executable's file name serves as the domain.
QString currentDomainName()
{
    const QString identifier = BuildInfo::bundleIdentifier();
    if (!identifier.isEmpty())
        return identifier;
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// The user's data folder ($XDG_DATA_HOME), created private when it is missing, as the
// base-directory convention asks.
QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An existing folder is used with the permissions it has; only a missing one is created
    // private. An empty location fails both tests and ends in the exception.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    if (!folder.isEmpty() && makePrivatePath(folder))
        return folder;
    throw PlatformError(PlatformError::kCocoaDomain, kFileWriteUnknownError,
        localizedText(QStringLiteral("无法创建文件夹“%@”。"), {folder}));
}

}  // namespace

void runPreferenceMigration()
{
    migrateLegacyPreferences(UserDefaults::standard(), currentDomainName(), kLegacyDomains);
}

void migrateLegacyPreferences(UserDefaults& defaults, const QString& domain, const QStringList& legacyDomains,
    const PreferenceDomainReader& readDomain)
{
    // A missing marker and one that holds false both let the migration run.
    if (defaults.boolValue(kPreferenceMigrationMarkerKey) == true)
        return;
    const PreferenceDomainReader read = readDomain ? readDomain : PreferenceDomainReader(&readDomainFile);
    // This snapshot grows with each copied key, so existing values win over legacy ones, and an
    // earlier legacy domain wins over a later one.
    QVariantMap current = defaults.dictionaryRepresentation();
    for (const QString& legacy : legacyDomains) {
        if (legacy == domain)
            continue;
        const QVariantMap former = read(legacy);
        for (auto entry = former.begin(); entry != former.end(); ++entry) {
            QString key = entry.key();
            // Renamed before the check below, so that a value already stored under the new name is
            // not overwritten.
            key.replace(kFormerStatusItemName, kStatusItemName);
            if (current.contains(key))
                continue;
            // A value of a type the store cannot keep is left behind rather than stored wrong.
            if (defaults.setObject(key, entry.value()))
                current.insert(key, entry.value());
        }
    }
    // Set last: a run cut short before this is repeated at the next launch, where keys already
    // stored are skipped. Values the store refused are not tried again.
    defaults.setBool(kPreferenceMigrationMarkerKey, true);
}

QString conversationStorageDirectory(const std::optional<QString>& base)
{
    const QString baseFolder = base ? *base : applicationSupportFolder();
    const QDir root(baseFolder);
    const QString current = root.filePath(kCurrentConversationsFolder);
    const QString former = root.filePath(kFormerConversationsFolder);
    // Tests for the database, not the folder, so an empty current folder does not hide the former
    // conversations. Once both exist, the current one wins.
    if (QFileInfo::exists(QDir(current).filePath(kDatabaseFileName)))
        return current;
    if (QFileInfo::exists(former))
        return former;
    return current;
}
