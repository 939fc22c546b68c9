/*
 * Exercises the shortcut store against a defaults file in a temporary folder, checking what it
 * loads, what it writes and what it announces. Most tests share a fixture that hands one
 * UserDefaults and one key to the store. They put raw bytes under that key or save a
 * configuration, then compare the loaded result, the stored value and the notifications seen by a
 * spy. Bad stored data must give the standard configuration, while a refused or failed save must
 * throw ShortcutError and post nothing.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ShortcutError.h"
#include "shell/ShortcutSettingsStore.h"

namespace {

constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kOption = ShortcutBinding::kOptionBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;
const QString kKey = QStringLiteral("keyboardShortcuts.v1");

class ShortcutSettingsStoreTest : public ::testing::Test {
protected:
    // Declaration order matters: the folder must exist before its path is used, and the store
    // refers to m_defaults. Destruction runs in reverse, so the folder goes last.
    QTemporaryDir m_folder;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, kKey};
};

}  // namespace

TEST_F(ShortcutSettingsStoreTest, LoadFallsBackToTheStandardShortcutsWithoutTouchingTheStoredValue)
{
    struct Case {
        const char* name;
        // nullopt means the key is absent, which differs from a stored value of the wrong type.
        std::optional<QVariant> stored;
    };
    // The text row holds a well-formed configuration, so its type alone makes it unusable. The
    // rows from "pin missing" on spoil one binding and keep the others usable, yet the whole
    // standard configuration is expected, not a mix.
    const Case cases[] = {
        {"nothing stored", std::nullopt},
        {"a text, not data",
            QVariant(QStringLiteral(
                R"({"capture":{"keyCode":35,"modifierBits":1572864},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"a number", QVariant(qint64(7))},
        {"not JSON", QVariant(QByteArray("{\"capture\":"))},
        {"not an object", QVariant(QByteArray("[1,2,3]"))},
        {"pin missing",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":35,"modifierBits":1572864},"explain":{"keyCode":0,"modifierBits":393216}})"))},
        {"key code too large",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":70000,"modifierBits":1572864},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"negative modifiers",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":35,"modifierBits":-1},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"fractional modifiers",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":35,"modifierBits":1572864.5},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"binding not an object",
            QVariant(QByteArray(
                R"({"capture":"Ctrl+Alt+P","explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"capture Ctrl+C, refused",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":8,"modifierBits":1048576},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"capture and pin the same",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":17,"modifierBits":1048576},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
        {"only stray bits left",
            QVariant(QByteArray(
                R"({"capture":{"keyCode":35,"modifierBits":65536},"explain":{"keyCode":0,"modifierBits":393216},"pin":{"keyCode":17,"modifierBits":1048576}})"))},
    };
    for (const Case& c : cases) {
        // Clears the previous row's value, which the "nothing stored" case would otherwise read.
        m_defaults.remove(kKey);
        if (c.stored) {
            ASSERT_TRUE(m_defaults.setObject(kKey, *c.stored)) << c.name;
        }
        EXPECT_EQ(m_store.load(), ShortcutConfiguration::standard()) << c.name;
        // Loading must not repair or delete bad data. An absent key is expected to read as an
        // invalid QVariant.
        EXPECT_EQ(m_defaults.object(kKey), c.stored.value_or(QVariant())) << c.name;
    }
}

TEST_F(ShortcutSettingsStoreTest, LoadReadsAValidConfigurationAndDropsStrayModifierBits)
{
    // Caps Lock (0x10000) and device bits (0x100) beside Ctrl+Alt on capture.
    m_defaults.setData(kKey,
        QByteArray(
            R"({"pin":{"modifierBits":1048576,"keyCode":17},"capture":{"keyCode":35,"modifierBits":1638656},"explain":{"keyCode":0,"modifierBits":1179648}})"));
    // 1638656 is 1048576 + 524288 + 65536 + 256. Dropping the last two leaves 1572864, which is
    // kOption | kCommand. The JSON lists pin first, so the order of the members must not matter.
    const ShortcutConfiguration loaded = m_store.load();
    EXPECT_EQ(loaded.capture, (ShortcutBinding {35, kOption | kCommand}));
    EXPECT_EQ(loaded.explain, (ShortcutBinding {0, kShift | kCommand}));
    EXPECT_EQ(loaded.pin, (ShortcutBinding {17, kCommand}));
}

TEST_F(ShortcutSettingsStoreTest, SaveStoresDataAndPostsOneNotification)
{
    // The spy must be connected before the save, since it records only later signals.
    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    ShortcutConfiguration configuration = ShortcutConfiguration::standard();
    configuration.capture = {35, kOption | kCommand};
    m_store.save(configuration);

    ASSERT_EQ(posted.count(), 1);
    // The signal's first argument is the notification's name, the second its sender.
    EXPECT_EQ(posted.at(0).at(0).toString(), "Vantorel.shortcutsDidChange");
    EXPECT_EQ(posted.at(0).at(1).value<QObject*>(), &m_store);
    ASSERT_TRUE(m_defaults.data(kKey));
    EXPECT_EQ(m_store.load(), configuration);
    // The value reaches the file: a fresh reader of the domain sees it.
    UserDefaults reread(m_defaults.filePath());
    EXPECT_EQ(ShortcutSettingsStore(reread, kKey).load(), configuration);
}

TEST_F(ShortcutSettingsStoreTest, RefusedSaveChangesNothingAndPostsNothing)
{
    ShortcutConfiguration first = ShortcutConfiguration::standard();
    first.capture = {35, kOption | kCommand};
    // Saved before the spy exists, so this notification is not counted below.
    m_store.save(first);
    const QByteArray stored = *m_defaults.data(kKey);

    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    ShortcutConfiguration refused = first;
    // The same binding that load refuses for capture, here on explain, with the other two left
    // valid.
    refused.explain = {8, kCommand};
    EXPECT_THROW(m_store.save(refused), ShortcutError);
    EXPECT_EQ(posted.count(), 0);
    EXPECT_EQ(m_defaults.data(kKey), std::optional<QByteArray>(stored));
}

// Works on the process-wide store, so it compares identities and the key without saving anything.
TEST(ShortcutSettingsStoreSharedTest, SharedStoreUsesTheStandardDefaultsAndKey)
{
    ShortcutSettingsStore& shared = ShortcutSettingsStore::shared();
    EXPECT_EQ(&shared, &ShortcutSettingsStore::shared());
    EXPECT_EQ(&shared.defaults(), &UserDefaults::standard());
    EXPECT_EQ(shared.storageKey(), "keyboardShortcuts.v1");
}

TEST(ShortcutSettingsStoreWriteFailureTest, AFailedWriteIsAnErrorAndAnnouncesNothing)
{
    QTemporaryDir folder;
    QFile blocker(folder.filePath("blocker"));
    // Opening for writing creates the file, which then occupies the path where a folder would be
    // needed.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The domain's folder is a plain file, so no save can reach the disk.
    UserDefaults defaults(folder.filePath("blocker/defaults.json"));
    ShortcutSettingsStore store(defaults, kKey);
    QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
    ShortcutConfiguration configuration = ShortcutConfiguration::standard();
    // This binding is accepted in the tests above, so the exception comes from the write and not
    // from validation.
    configuration.capture = {35, kOption | kCommand};
    EXPECT_THROW(store.save(configuration), ShortcutError);
    EXPECT_EQ(posted.count(), 0);
    // What this run reads agrees with what the next one will: nothing was stored.
    EXPECT_FALSE(defaults.contains(kKey));
    EXPECT_EQ(store.load(), ShortcutConfiguration::standard());
}
