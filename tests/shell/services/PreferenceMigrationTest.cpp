/*
 * Checks that settings and conversation folders kept under former names remain usable under the
 * current one. Preference tests feed in-memory domains through a counting reader into a temporary
 * defaults file, then check which keys were copied, renamed or left alone and whether a marker
 * stops later runs. One test goes through the program's own entry point and real domain files
 * instead. The storage tests build small folder trees and check which folder is chosen, without
 * the lookup creating it.
 */
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"
#include "shell/PreferenceMigration.h"

namespace {

// Only a stored boolean true ends the migration for good; other types do not count.
const QString kMarker = QStringLiteral("identityMigration.preferences.v1");

struct MigrationFixture : ::testing::Test {
    QTemporaryDir directory;
    UserDefaults defaults {directory.filePath("com.vantorel.app.json")};
    std::map<QString, QVariantMap> domains;
    // Counts domain lookups, which shows both that a finished migration reads nothing and that a
    // domain was skipped.
    int reads = 0;

    // The returned reader refers to this fixture and must not outlive it. A name without an entry
    // yields an empty map.
    PreferenceDomainReader reader()
    {
        return [this](const QString& name) {
            ++reads;
            return domains[name];
        };
    }
    void migrate(const QString& domain = QStringLiteral("com.vantorel.app"))
    {
        // The order of the former names is their priority: a key found in both comes from the
        // first.
        migrateLegacyPreferences(defaults, domain, {"dev.dorvik.larkvisepro", "LarkvisePro"}, reader());
    }
};

}  // namespace

TEST_F(MigrationFixture, CopiesFormerKeysOnceWithoutOverwriting)
{
    // Values set under the current names beforehand have to survive. The position is stored under
    // the renamed key, so the former 120 must lose to 500 even though the two keys differ before
    // renaming.
    defaults.setString("language.interface", "de");
    defaults.setInteger("NSStatusItem Preferred Position Vantorel.MenuBar", 500);
    // The values cover text, bytes, integer, boolean, fraction and list, since each type has to
    // come through unchanged.
    domains["dev.dorvik.larkvisepro"] = {
        {"language.interface", "ja"},
        {"keyboardShortcuts.v1", QByteArray("{\"capture\":1}")},
        {"NSStatusItem Preferred Position LarkvisePro.MenuBar", qint64(120)},
        {"NSStatusItem Visible LarkvisePro.MenuBar", true},
        {"shared", "from the first domain"},
        {"ratio", 0.5},
        {"list", QVariantList {"a", qint64(2)}},
    };
    // The third kind of key checks the renaming itself: both exact-case occurrences change, while
    // the lower-case text at the start stays.
    domains["LarkvisePro"] = {
        {"shared", "from the second domain"},
        {"larkvisepro.menubar twice LarkvisePro.MenuBar/LarkvisePro.MenuBar", "x"},
        {"onlySecond", QVariantMap {{"k", false}}},
    };
    const QVariantMap formerBefore = domains["dev.dorvik.larkvisepro"];
    migrate();

    EXPECT_EQ(defaults.string("language.interface"), "de");
    EXPECT_EQ(defaults.integer("NSStatusItem Preferred Position Vantorel.MenuBar"), 500);
    // A renamed key must not be copied under its old name as well.
    EXPECT_FALSE(defaults.contains("NSStatusItem Preferred Position LarkvisePro.MenuBar"));
    EXPECT_EQ(defaults.boolValue("NSStatusItem Visible Vantorel.MenuBar"), true);
    EXPECT_EQ(defaults.data("keyboardShortcuts.v1"), QByteArray("{\"capture\":1}"));
    EXPECT_EQ(defaults.string("shared"), "from the first domain");
    EXPECT_EQ(defaults.doubleValue("ratio"), 0.5);
    EXPECT_EQ(defaults.array("list"), (QVariantList {"a", qint64(2)}));
    EXPECT_EQ(defaults.string("larkvisepro.menubar twice Vantorel.MenuBar/Vantorel.MenuBar"), "x");
    EXPECT_EQ(defaults.dictionary("onlySecond"), (QVariantMap {{"k", false}}));
    EXPECT_EQ(defaults.boolValue(kMarker), true);
    EXPECT_EQ(domains["dev.dorvik.larkvisepro"], formerBefore);

    // Stored, not just held in memory.
    UserDefaults reread(defaults.filePath());
    // A second object on the same file sees just what was written to disk.
    EXPECT_EQ(reread.dictionaryRepresentation(), defaults.dictionaryRepresentation());

    // A later launch reads nothing more, even when a former domain changed.
    domains["LarkvisePro"]["late"] = "new";
    // Reset so the count covers the second run alone.
    reads = 0;
    const QVariantMap before = defaults.dictionaryRepresentation();
    migrate();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(defaults.dictionaryRepresentation(), before);
}

TEST_F(MigrationFixture, RunsAgainWhileTheMarkerIsNotTrue)
{
    domains["LarkvisePro"] = {{"k", "v"}};
    // A false boolean, the text "true" and the number 1 all look close to a set marker, yet each
    // has to let the migration run and be replaced by a real true.
    for (const QVariant& marker : {QVariant(false), QVariant("true"), QVariant(qint64(1))}) {
        // Removed each round, otherwise the value copied in the round before would satisfy the
        // check.
        defaults.remove("k");
        defaults.setObject(kMarker, marker);
        migrate();
        EXPECT_EQ(defaults.string("k"), "v") << marker.toString().toStdString();
        EXPECT_EQ(defaults.boolValue(kMarker), true);
    }
}

TEST_F(MigrationFixture, AFormerDomainNamedLikeTheCurrentOneIsSkipped)
{
    domains["dev.dorvik.larkvisepro"] = {{"fromFirst", true}};
    domains["LarkvisePro"] = {{"fromSelf", true}};
    // The current domain now equals the second former name, so just the first is read; reading
    // itself would be pointless.
    migrate(QStringLiteral("LarkvisePro"));
    EXPECT_EQ(defaults.boolValue("fromFirst"), true);
    EXPECT_FALSE(defaults.contains("fromSelf"));
    EXPECT_EQ(reads, 1);
}

TEST(PreferenceMigrationTest, TheProgramEntryReadsTheFormerDomainFiles)
{
    // Writes to the real location of the former domain, because the entry point takes no arguments
    // and finds its files itself.
    UserDefaults former(UserDefaults::domainFilePath("dev.dorvik.larkvisepro"));
    former.setString("language.translation", "日本語");
    former.setInteger("NSStatusItem Preferred Position LarkvisePro.MenuBar", 77);
    // The former values must be on disk before the migration starts, since it does not see this
    // object.
    ASSERT_TRUE(QFileInfo::exists(UserDefaults::domainFilePath("dev.dorvik.larkvisepro")));

    runPreferenceMigration();
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(standard.string("language.translation"), "日本語");
    EXPECT_EQ(standard.integer("NSStatusItem Preferred Position Vantorel.MenuBar"), 77);
    EXPECT_EQ(standard.boolValue(kMarker), true);
    // Opens the file afresh to show that the marker was saved, not just set in the shared
    // instance.
    EXPECT_EQ(UserDefaults(standard.filePath()).boolValue(kMarker), true);
}

TEST(ConversationStorageTest, KeepsUsingTheFormerFolderUntilTheCurrentOneHasADatabase)
{
    struct Case {
        const char* name;
        QStringList folders;  // below the base
        QStringList files;
        const char* expected;
    };
    // The current folder wins once it holds a database. Until then an existing former path is
    // used, even beside an empty current folder, so old conversations do not vanish. With neither
    // present, the current path is the answer.
    const Case cases[] = {
        {"nothing yet", {}, {}, "Vantorel/Conversations"},
        {"only the former folder", {"Larkvise Pro/Conversations"}, {}, "Larkvise Pro/Conversations"},
        {"former with a database", {"Larkvise Pro/Conversations"}, {"Larkvise Pro/Conversations/history.sqlite3"},
            "Larkvise Pro/Conversations"},
        {"both folders, no database yet", {"Vantorel/Conversations", "Larkvise Pro/Conversations"}, {},
            "Larkvise Pro/Conversations"},
        {"current database", {"Vantorel/Conversations", "Larkvise Pro/Conversations"},
            {"Vantorel/Conversations/history.sqlite3", "Larkvise Pro/Conversations/history.sqlite3"},
            "Vantorel/Conversations"},
        {"former path is a file", {"Larkvise Pro"}, {"Larkvise Pro/Conversations"}, "Larkvise Pro/Conversations"},
        {"only the current folder", {"Vantorel/Conversations"}, {}, "Vantorel/Conversations"},
    };
    for (const Case& c : cases) {
        // A new base for each row, so folders from one row cannot decide the next.
        QTemporaryDir base;
        for (const QString& folder : c.folders)
            QDir(base.path()).mkpath(folder);
        for (const QString& file : c.files) {
            // A file may be listed without its folder, so its parents are created first.
            QDir(base.path()).mkpath(QFileInfo(base.filePath(file)).path());
            QFile created(base.filePath(file));
            ASSERT_TRUE(created.open(QIODevice::WriteOnly));
        }
        // Taken before and after the call: choosing a folder must not add anything at the top
        // level of the base.
        const QStringList before = QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_EQ(conversationStorageDirectory(base.path()), base.filePath(c.expected)) << c.name;
        EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << c.name;
    }
}

TEST(ConversationStorageTest, DefaultsToThePrivateDataFolder)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    QTemporaryDir root;
    // Two missing levels, so the lookup has to create the data folder itself.
    const QString data = root.filePath("fresh/data");
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    EXPECT_EQ(conversationStorageDirectory(), data + "/Vantorel/Conversations");
    EXPECT_TRUE(QFileInfo(data).isDir());
    // The mask keeps the read bits of group and others; an empty result means neither can read the
    // folder.
    EXPECT_EQ(
        QFileInfo(data).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The data folder is created, but not the conversation folder below it.
    EXPECT_FALSE(QFileInfo::exists(data + "/Vantorel"));

    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path now runs through a plain file, so the folder cannot be created and the call has to
    // throw.
    qputenv("XDG_DATA_HOME", root.filePath("file/data").toLocal8Bit());
    EXPECT_THROW(conversationStorageDirectory(), PlatformError);
    // The environment belongs to the whole process, so the earlier value is put back for tests
    // that follow.
    qputenv("XDG_DATA_HOME", saved);
}
