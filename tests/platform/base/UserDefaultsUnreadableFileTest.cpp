/*
 * Damages a settings file on disk, opens it with UserDefaults and checks that the damaged bytes
 * survive in a sibling file while new settings are still saved. The tests work in temporary
 * folders: bytes go in through writeAll, UserDefaults loads and saves, and readAll or another
 * UserDefaults shows what reached the disk. WarningLog replaces Qt's message handler so that the
 * warnings can be checked too. The last test covers a path that cannot be written.
 */
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"

namespace {

// Collects the warnings written while it lives.
class WarningLog {
public:
    WarningLog()
    {
        s_lines.clear();
        // The handler is a plain function pointer, so the lambda cannot capture this and has to
        // write to the static list. Messages of other types are dropped while it is installed.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                s_lines.append(text);
        });
    }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE returns from this helper only, so the calling test goes on after a failed open. The
// file is closed on return, which flushes the bytes before UserDefaults reads them.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(29);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    // A leading '{' that never closes keeps it from parsing by chance.
    bytes[0] = '{';
    return bytes;
}

}  // namespace

TEST(UserDefaultsUnreadableFileTest, AnUnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    const QByteArray valid = R"({"saveFolder":{"t":"string","v":"/home/me/Shots"}})";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    // Cutting 9 characters drops /Shots"}} and leaves the text ending in /home/me, inside an open
    // string.
    const Case cases[] = {
        {"truncated", valid.left(valid.size() - 9), false},
        {"random bytes", randomBytes(4096), false},
        {"JSON array", R"([{"saveFolder":{"t":"string","v":"/home/me/Shots"}}])", false},
        {"valid", valid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = folder.filePath("com.vantorel.app.json");
        writeAll(file, c.bytes);
        // Installed before UserDefaults is constructed, so warnings from loading are caught as
        // well as those from saving.
        WarningLog warnings;
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.setBool("launchedBefore", true));

        // The settings written now are readable, whatever came before.
        UserDefaults reread(file);
        EXPECT_EQ(reread.boolValue("launchedBefore"), true);
        if (c.readable) {
            EXPECT_EQ(reread.string("saveFolder"), QString("/home/me/Shots"));
            EXPECT_TRUE(defaults.preservedUnreadableFile().isEmpty());
            EXPECT_TRUE(warnings.lines().isEmpty()) << warnings.lines().join('\n').toStdString();
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList {"com.vantorel.app.json"});
            continue;
        }
        // The original bytes still exist beside it, and a warning names both files.
        const QString kept = defaults.preservedUnreadableFile();
        EXPECT_EQ(kept, file + ".unreadable");
        EXPECT_EQ(readAll(kept), c.bytes);
        ASSERT_EQ(warnings.lines().size(), 1);
        // The kept path begins with the original one, so the trailing space is what shows that the
        // original is named by itself.
        EXPECT_TRUE(warnings.lines().first().contains(file + " ")) << warnings.lines().first().toStdString();
        EXPECT_TRUE(warnings.lines().first().contains(kept)) << warnings.lines().first().toStdString();
    }
}

TEST(UserDefaultsUnreadableFileTest, AKeptCopyIsNeverOverwrittenNorMadeTwice)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("domain.json");
    writeAll(file, "first damage");
    UserDefaults first(file);
    first.setInteger("n", 1);
    writeAll(file, "second damage");
    UserDefaults second(file);
    // The plain .unreadable name is taken by other bytes, so this copy gets the suffix -2.
    EXPECT_EQ(second.preservedUnreadableFile(), file + ".unreadable-2");
    EXPECT_EQ(readAll(file + ".unreadable"), "first damage");
    EXPECT_EQ(readAll(file + ".unreadable-2"), "second damage");

    // Starting again before anything was saved finds the copy already made.
    UserDefaults third(file);
    // The second object saved nothing, so the file still holds "second damage", equal to the -2
    // copy, and no third copy is made.
    EXPECT_EQ(third.preservedUnreadableFile(), file + ".unreadable-2");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}

TEST(UserDefaultsUnreadableFileTest, AWriteThatFailsIsReportedToTheCaller)
{
    QTemporaryDir folder;
    // A plain file where the folder should be: nothing below it can be written.
    writeAll(folder.filePath("blocker"), "not a folder");
    UserDefaults defaults(folder.filePath("blocker/domain.json"));
    WarningLog warnings;
    EXPECT_FALSE(defaults.setString("saveFolder", "/tmp"));
    // The value is still used for this run, and the failure is logged.
    EXPECT_EQ(defaults.string("saveFolder"), QString("/tmp"));
    EXPECT_FALSE(warnings.lines().isEmpty());
    EXPECT_FALSE(defaults.remove("saveFolder"));

    UserDefaults memory {QString()};
    EXPECT_TRUE(memory.setString("saveFolder", "/tmp"));
}
