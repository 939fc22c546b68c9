#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "RawDatabase.h"
#include "conversation-store/ConversationFileRebuild.h"
#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"

#include "SqliteTestDisk.h"

namespace {

constexpr int kRows = 40;

std::unique_ptr<SqliteTestDisk> fullDisk()
{
    return std::make_unique<SqliteTestDisk>(SqliteTestDisk::Options {QString(), std::nullopt, true});
}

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
        std::function<std::unique_ptr<SqliteTestDisk>()> during;
        bool readOnly;
        bool titlesEdited;
        bool losesRows;
    };
    const Case cases[] = {
        {"full disk with a pending log",
            [](QTemporaryDir& folder) {
                // A last change that was committed to the log but never checkpointed.
                RawDatabase::exec(
                    folder.filePath("history.sqlite3"), "UPDATE conversations SET title = title || ' edited'", false);
                EXPECT_TRUE(QFileInfo(folder.filePath("history.sqlite3-wal")).size() > 0);
                return 0;
            },
            fullDisk, false, true, false},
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
            std::unique_ptr<SqliteTestDisk> condition = c.during();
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

// A damaged file the user may not write cannot be set aside: the rows that can be read are
// read and listed, and each of the others is reported as unreadable.
TEST(ConversationStoreFaultsTest, ARecordOnADamagedPageOfAReadOnlyFileIsReportedAsUnreadable)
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
    const QString path = folder.filePath("history.sqlite3");
    ASSERT_GT(damageOneLeafPage(path), 0);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ConversationStore store(folder.path());
    ASSERT_TRUE(store.isReadOnly());
    int unreadable = 0;
    for (const QUuid& id : ids) {
        try {
            EXPECT_TRUE(store.conversation(id).has_value());
        } catch (const ConversationStoreError& error) {
            EXPECT_EQ(error.errorCase(), ConversationStoreError::Case::invalidRecord);
            ++unreadable;
        }
    }
    EXPECT_GT(unreadable, 0);
    EXPECT_EQ(unreadable, store.unreadableRecordCount());
    // A search meets the damage too and still lists what it can.
    EXPECT_EQ(store.summaries(QStringLiteral("answer"), std::nullopt, 0).size(), kRows - unreadable);
    EXPECT_EQ(store.summaries(QString(), 5, 10).size(), 5);
    EXPECT_FALSE(store.takeRecoveryNotice().has_value());
    EXPECT_EQ(QDir(folder.path()).entryList({"*damaged*"}, QDir::Files).size(), 0);
}

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Overwrites the b-tree page type of page `page` (1-based), as a stray write would.
void damagePage(const QString& path, int page)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray header = file.read(100);
    const int pageSize = (uchar(header[16]) << 8) | uchar(header[17]);
    file.seek(qint64(page - 1) * pageSize);
    file.write(QByteArray(1, '\0'));
}

}  // namespace

// Each fault, then what the user does next: the history comes out whole where it can, smaller
// where it should, and a damaged file is kept aside, as it was, with the user told once where.
TEST(ConversationStoreFaultsTest, HistoryRecoversFromADamagedFileAndClearsOnAFullDisk)
{
    struct Case {
        const char* name;
        // Damages the prepared folder; the answer is how many rows can no longer be read, or
        // -1 when that is only known to be some.
        std::function<int(QTemporaryDir&)> fault;
        std::function<std::unique_ptr<SqliteTestDisk>(QTemporaryDir&)> during;
        // What the user does first after opening; `kept` is a row that stays.
        std::function<void(ConversationStore&, const AIConversation& kept)> action;
        bool setAside;
        int rowsLeft;  // -1: every row that can be read, and the one saved by the action
    };
    const auto saveOneMore = [](ConversationStore& store, const AIConversation&) { store.save(makeConversation(99)); };
    const auto noDisk = [](QTemporaryDir&) { return std::unique_ptr<SqliteTestDisk>(); };
    const Case cases[] = {
        {"a file truncated to half",
            [](QTemporaryDir& folder) {
                QFile file(folder.filePath("history.sqlite3"));
                EXPECT_TRUE(file.resize(file.size() / 2));
                return -1;
            },
            noDisk, saveOneMore, true, -1},
        {"a damaged index",
            [](QTemporaryDir& folder) {
                const QString path = folder.filePath("history.sqlite3");
                damagePage(path,
                    RawDatabase::text(
                        path, "SELECT rootpage FROM sqlite_master WHERE name = 'conversations_updated_at'")
                        .toInt());
                return 0;
            },
            noDisk, saveOneMore, true, -1},
        {"a damaged leaf page",
            [](QTemporaryDir& folder) { return damageOneLeafPage(folder.filePath("history.sqlite3")); }, noDisk,
            saveOneMore, true, -1},
        {"Clear All on a disk with room for a little more than the history's screenshots",
            [](QTemporaryDir&) { return 0; },
            [](QTemporaryDir& folder) {
                return std::make_unique<SqliteTestDisk>(SqliteTestDisk::Options {
                    folder.path(), SqliteTestDisk::folderBytes(folder.path()) + 512 * 1024, false});
            },
            [](ConversationStore& store, const AIConversation& kept) { store.deleteAll({kept.id}); }, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("history.sqlite3");
        std::map<QUuid, AIConversation> saved;
        AIConversation kept;
        {
            ConversationStore store(folder.path());
            for (int i = 0; i < kRows; ++i) {
                AIConversation conversation = makeConversation(i);
                conversation.imagePNG = QByteArray(100 * 1024, char('a' + i % 26));
                conversation.imagePointSize = QSizeF(300, 200);
                store.save(conversation);
                saved[conversation.id] = conversation;
                kept = conversation;
            }
            store.savePinState({kept.id, QRectF(10, 20, 400, 300), 3, 1.5});
        }
        const qint64 sizeBefore = QFileInfo(path).size();
        int lost = c.fault(folder);
        const QByteArray damagedBytes = fileBytes(path);
        std::unique_ptr<SqliteTestDisk> disk = c.during(folder);
        QString notice;
        {
            ConversationStore store(folder.path());
            try {
                c.action(store, kept);
            } catch (const ConversationStoreError& error) {
                FAIL() << "the first change after opening failed: " << error.what();
            }
            const int unreadable = store.unreadableRecordCount();
            if (lost < 0) {
                EXPECT_GT(unreadable, 0);
                lost = unreadable;
            }
            EXPECT_EQ(unreadable, lost);
            const QList<ConversationSummary> rows = store.summaries(QString(), std::nullopt, 0);
            EXPECT_EQ(rows.size(), c.rowsLeft < 0 ? kRows - lost + 1 : c.rowsLeft);
            // Every row that is left is exactly the one that was saved; a damaged file may
            // have lost the screenshot of a row whose text could still be read.
            for (const ConversationSummary& row : rows) {
                if (!saved.count(row.id))
                    continue;
                const std::optional<AIConversation> read = store.conversation(row.id);
                ASSERT_TRUE(read.has_value());
                AIConversation expected = saved.at(row.id);
                if (c.setAside && !read->imagePNG)
                    expected.imagePNG.reset();
                EXPECT_EQ(*read, expected);
            }
            const std::optional<QString> told = store.takeRecoveryNotice();
            EXPECT_EQ(told.has_value(), c.setAside);
            EXPECT_FALSE(store.takeRecoveryNotice().has_value()) << "told twice";
            notice = told.value_or(QString());
            if (!c.setAside) {
                ASSERT_EQ(store.pinStates().size(), 1);
                EXPECT_EQ(store.pinStates().first().conversationID, kept.id);
            }
        }
        disk.reset();
        // The damaged file, as it was (with the log of what this run wrote to it before the
        // damage was found), and where the notice says.
        QStringList aside = QDir(folder.path()).entryList({"history.sqlite3.damaged-*"}, QDir::Files);
        aside.removeIf([](const QString& name) { return name.endsWith("-wal"); });
        if (c.setAside) {
            ASSERT_EQ(aside.size(), 1);
            const QString asidePath = folder.filePath(aside.first());
            EXPECT_EQ(fileBytes(asidePath), damagedBytes);
            EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(asidePath))) << notice.toStdString();
            // The rows saved from it: the one saved first is among them when it reached the
            // damaged file before the damage was found.
            EXPECT_TRUE(
                notice.contains(QString::number(kRows - lost)) || notice.contains(QString::number(kRows - lost + 1)))
                << notice.toStdString();
        } else {
            EXPECT_TRUE(aside.isEmpty());
            // The history's room is given back.
            EXPECT_LT(QFileInfo(path).size(), sizeBefore / 4);
        }
        EXPECT_EQ(RawDatabase::text(path, "PRAGMA integrity_check"), "ok");
        EXPECT_FALSE(QFileInfo::exists(ConversationFileRebuild::freshPathFor(path)));
        // The next launch opens the new file as it is, and says nothing more.
        ConversationStore reopened(folder.path());
        EXPECT_EQ(
            reopened.summaries(QString(), std::nullopt, 0).size(), c.rowsLeft < 0 ? kRows - lost + 1 : c.rowsLeft);
        EXPECT_EQ(reopened.unreadableRecordCount(), 0);
        EXPECT_FALSE(reopened.takeRecoveryNotice().has_value());
    }
}
