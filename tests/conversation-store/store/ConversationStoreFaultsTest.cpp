#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"

namespace {

constexpr int kRows = 40;

// A disk with no room left: every write and every truncation of any file SQLite opens fails
// with SQLITE_FULL, as a write does on a full file system. Reads, locks and the shared-memory
// index are left alone. Installed as the default file system while it lives.
class FullDisk {
public:
    FullDisk()
    {
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "vantorel-full-disk";
        s_vfs.xOpen = &FullDisk::open;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~FullDisk()
    {
        sqlite3_vfs_register(s_real, 1);
        sqlite3_vfs_unregister(&s_vfs);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int result = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (result != SQLITE_OK || !file->pMethods)
            return result;
        auto [found, added] = s_methods.try_emplace(file->pMethods, *file->pMethods);
        if (added) {
            found->second.xWrite = [](sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_FULL; };
            found->second.xTruncate = [](sqlite3_file*, sqlite3_int64) { return SQLITE_FULL; };
        }
        file->pMethods = &found->second;
        return result;
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs {};
    static inline std::map<const sqlite3_io_methods*, sqlite3_io_methods> s_methods;
};

AIConversation makeConversation(int number)
{
    AIConversation c = AIConversation::make(
        QUuid::createUuid(), QStringLiteral("row %1").arg(number), 1000 + number, 2000 + number);
    c.sourceText = QStringLiteral("source %1 ").arg(number) + QString(600, u'x');
    ConversationMessage answer;
    answer.role = ConversationMessageRole::assistant;
    answer.text = QStringLiteral("answer %1 ").arg(number) + QString(600, u'y');
    answer.createdAt = 2000 + number;
    c.messages.append(answer);
    return c;
}

void rawExec(const QString& path, const char* sql, bool checkpointOnClose = true)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    if (!checkpointOnClose)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Every file of the folder and its bytes. Of the shared-memory index only the name counts: it
// is a cache of the log's layout that every opener rebuilds, not stored data.
std::map<QString, QByteArray> folderBytes(const QString& path)
{
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(path).entryList(QDir::Files)) {
        if (name.endsWith("-shm")) {
            files[name] = {};
            continue;
        }
        QFile file(QDir(path).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll();
    }
    return files;
}

// Damages the page type of one table leaf page in the middle of the file; the answer is the
// number of rows on that page.
int damageOneLeafPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return 0;
    QByteArray bytes = file.readAll();
    const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
    QList<int> leaves;
    // Page 1 holds the schema; the others start with their b-tree header.
    for (qsizetype offset = pageSize; offset + pageSize <= bytes.size(); offset += pageSize) {
        const int cells = (uchar(bytes[offset + 3]) << 8) | uchar(bytes[offset + 4]);
        if (bytes[offset] == 0x0D && cells > 0)
            leaves.append(int(offset / pageSize));
    }
    if (leaves.size() < 3)
        return 0;
    const qsizetype offset = qsizetype(leaves.at(leaves.size() / 2)) * pageSize;
    const int cells = (uchar(bytes[offset + 3]) << 8) | uchar(bytes[offset + 4]);
    bytes[offset] = 0x00;
    file.seek(0);
    file.write(bytes);
    return cells;
}

}  // namespace

TEST(ConversationStoreFaultsTest, HistoryOpensUnderFaultsAndTheFileIsLeftAsItWas)
{
    struct Case {
        const char* name;
        // Damages the prepared folder; the answer is how many rows can no longer be read.
        std::function<int(QTemporaryDir&)> fault;
        // Conditions that hold while the store is open.
        std::function<std::unique_ptr<FullDisk>()> during;
        bool readOnly;
        bool titlesEdited;
        bool losesRows;
    };
    const Case cases[] = {
        {"full disk with a pending log",
            [](QTemporaryDir& folder) {
                // A last change that was committed to the log but never checkpointed.
                rawExec(
                    folder.filePath("history.sqlite3"), "UPDATE conversations SET title = title || ' edited'", false);
                EXPECT_TRUE(QFileInfo(folder.filePath("history.sqlite3-wal")).size() > 0);
                return 0;
            },
            [] { return std::make_unique<FullDisk>(); }, false, true, false},
        {"a damaged leaf page",
            [](QTemporaryDir& folder) { return damageOneLeafPage(folder.filePath("history.sqlite3")); },
            [] { return nullptr; }, false, false, true},
        {"a file the user may not write",
            [](QTemporaryDir& folder) {
                QFile::setPermissions(folder.filePath("history.sqlite3"),
                    QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
                return 0;
            },
            [] { return nullptr; }, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        {
            ConversationStore store(folder.path());
            for (int i = 0; i < kRows; ++i)
                store.save(makeConversation(i));
        }
        const int lost = c.fault(folder);
        ASSERT_EQ(lost > 0, c.losesRows);
        const std::map<QString, QByteArray> before = folderBytes(folder.path());

        // Twice: the first open must leave nothing that stops the second.
        for (int open = 1; open <= 2; ++open) {
            SCOPED_TRACE(open);
            std::unique_ptr<FullDisk> condition = c.during();
            std::optional<ConversationStore> store;
            try {
                store.emplace(folder.path());
            } catch (const ConversationStoreError& error) {
                FAIL() << "history did not open: " << error.what();
            }
            const QList<ConversationSummary> rows = store->summaries(QString(), std::nullopt, 0);
            EXPECT_EQ(rows.size(), kRows - lost);
            EXPECT_EQ(store->unreadableRecordCount(), lost);
            EXPECT_EQ(store->isReadOnly(), c.readOnly);
            ASSERT_FALSE(rows.isEmpty());
            EXPECT_EQ(rows.first().title.endsWith(" edited"), c.titlesEdited);
            // Newest first, as always, with the damaged rows left out.
            for (qsizetype i = 1; i < rows.size(); ++i)
                EXPECT_GT(rows.at(i - 1).updatedAt, rows.at(i).updatedAt);
            // A listed record opens.
            EXPECT_TRUE(store->conversation(rows.first().id).has_value());
            if (c.readOnly) {
                try {
                    store->save(makeConversation(99));
                    ADD_FAILURE() << "a read-only history must refuse changes";
                } catch (const ConversationStoreError& error) {
                    EXPECT_EQ(error.errorCase(), ConversationStoreError::Case::readOnly);
                    EXPECT_FALSE(error.localizedDescription().isEmpty());
                }
            }
            store.reset();
            condition.reset();
            EXPECT_EQ(folderBytes(folder.path()), before) << "the files changed after open " << open;
        }
    }
}

TEST(ConversationStoreFaultsTest, ARecordOnADamagedPageIsReportedAsUnreadable)
{
    QTemporaryDir folder;
    QList<QUuid> ids;
    {
        ConversationStore store(folder.path());
        for (int i = 0; i < kRows; ++i) {
            const AIConversation c = makeConversation(i);
            ids.append(c.id);
            store.save(c);
        }
    }
    ASSERT_GT(damageOneLeafPage(folder.filePath("history.sqlite3")), 0);
    ConversationStore store(folder.path());
    int unreadable = 0;
    for (const QUuid& id : ids) {
        try {
            EXPECT_TRUE(store.conversation(id).has_value());
        } catch (const ConversationStoreError& error) {
            EXPECT_EQ(error.errorCase(), ConversationStoreError::Case::invalidRecord);
            ++unreadable;
        }
    }
    EXPECT_EQ(unreadable, store.unreadableRecordCount());
    // A search meets the damage too and still lists what it can.
    EXPECT_EQ(store.summaries(QStringLiteral("answer"), std::nullopt, 0).size(), kRows - unreadable);
    EXPECT_EQ(store.summaries(QString(), 5, 10).size(), 5);
}
