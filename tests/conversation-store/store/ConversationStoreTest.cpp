/*
 * Checks a conversation store on real SQLite files: how it creates and upgrades its schema,
 * searches, purges, keeps pin states and screenshots, survives a killed writer and gives disk room
 * back. A test works through the store's own calls and, where those could hide something, reads
 * the file again over a separate connection that knows nothing of the store. Older files are made
 * by running raw SQL before the store opens, because the opening does the upgrade and the repair
 * of interrupted answers. Several tests close the store and open another on the same folder, which
 * shows that a value reached the disk and not just the memory of the first one.
 */
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "RawDatabase.h"
#include "shell/LocalizedText.h"

#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"

#include "SqliteTestDisk.h"

namespace {

// Without an answer the conversation has no messages at all. The test is for a null string, not an
// empty one: passing "" still adds an assistant message with empty text, which a streaming test
// can then extend. The creation time lies ten seconds before the update time, so the two can't be
// mistaken for each other.
AIConversation makeConversation(const QString& title, double updated, const QString& answer = QString())
{
    AIConversation c = AIConversation::make(QUuid::createUuid(), title, updated - 10, updated);
    c.sourceText = QStringLiteral("recognised ") + title;
    if (!answer.isNull()) {
        ConversationMessage m;
        m.role = ConversationMessageRole::assistant;
        m.text = answer;
        m.createdAt = updated;
        c.messages.append(m);
    }
    return c;
}

// Reads the schema version over a connection of its own, so the number comes from the file and not
// from what the store believes.
int rawVersion(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
    sqlite3_step(s);
    const int v = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
}

// Gives the first column of the first row, or -1 when the statement yields no row. SQL that
// doesn't compile, such as a count on a table that doesn't exist, leaves the statement null and
// also ends at -1, so a missing table can't pass for an empty one.
qint64 rawCount(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    const qint64 count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return count;
}

// The oldest layout: no image size columns and no table of pin states. Its one row holds an answer
// still marked as generating, so a single opening has to upgrade the schema and repair the answer.
const char* const kVersionOneSchema =
    "CREATE TABLE conversations (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, created_at REAL NOT NULL, "
    "updated_at REAL NOT NULL, source_text TEXT NOT NULL, image_png BLOB, draft TEXT NOT NULL, messages BLOB NOT NULL, "
    "is_kept INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO conversations VALUES ('7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B', 'old', 1, 2, 'text', NULL, '', "
    "'[{\"id\":\"11111111-2222-3333-4444-555555555555\",\"role\":\"assistant\",\"text\":\"partial\","
    "\"status\":\"generating\",\"createdAt\":5}]', 0);"
    "PRAGMA user_version = 1;";

}  // namespace

// Each test gets a new temporary folder, but no store: the tests open it themselves, so they can
// first put an older file in place, or close and reopen it halfway.
class ConversationStoreTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString file() const { return folder.filePath("history.sqlite3"); }
};

TEST_F(ConversationStoreTest, CreatesTheFullSchemaInANewFolder)
{
    // Neither "a" nor "b" exists yet, so the store has to create more than one level.
    const QString nested = folder.filePath("a/b");
    ConversationStore store(nested);
    EXPECT_EQ(rawVersion(nested + "/history.sqlite3"), 4);
    // Any bit of group or others. The masked permissions must be zero, so one stray right is
    // enough to fail the check.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(nested).permissions() & others);
    AIConversation c = makeConversation("first", 100, "answer");
    c.imagePointSize = QSizeF(320, 200);
    c.imagePNG = QByteArray("png");
    store.save(c);
    EXPECT_EQ(store.conversation(c.id), c);
}

// Every folder the store creates on the way to its own is private, not only the last one; a
// folder that cannot be made is reported in the interface language.
TEST_F(ConversationStoreTest, CreatesEveryMissingFolderPrivateAndReportsAFailureInWords)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QString existing = folder.filePath("existing");
    ASSERT_TRUE(QDir().mkdir(existing));
    // Opened up for others on purpose: if the store tightened folders it didn't create, the check
    // on this one below would notice.
    QFile::setPermissions(existing, QFile::permissions(existing) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    {
        ConversationStore store(existing + "/Vantorel/Conversations");
    }
    for (const char* created : {"existing/Vantorel", "existing/Vantorel/Conversations"}) {
        EXPECT_FALSE(QFileInfo(folder.filePath(created)).permissions() & others) << created;
    }
    // A folder that was there keeps its permissions.
    EXPECT_TRUE(QFileInfo(existing).permissions() & QFileDevice::ReadOther);

    // A plain file in the place of a parent folder makes creation fail for any user, root
    // included, which removing write permission would not do.
    QFile plain(folder.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString impossible = folder.filePath("plain/Conversations");
    try {
        ConversationStore store(impossible);
        FAIL() << "a folder below a plain file was made";
    } catch (const ConversationStoreError& error) {
        EXPECT_EQ(error.errorCase(), ConversationStoreError::Case::database);
        // The message is built from two sentences: the inner one takes the folder's path, and the
        // outer one takes the finished inner sentence. Both go through the translation, so the
        // comparison holds in whichever language the tests run.
        const QString expected = localizedText(QStringLiteral("无法读写本地 AI 历史记录（%@）。"),
            {localizedText(QStringLiteral("无法创建文件夹“%@”。"), {impossible})});
        EXPECT_EQ(error.localizedDescription(), expected);
        EXPECT_FALSE(error.localizedDescription().contains("cannot create"));
    }
}

TEST_F(ConversationStoreTest, UpgradesOlderFilesKeepingTheirRowsAndRepairsInterruptedAnswers)
{
    // The file must exist before the store opens, otherwise the store would create a new one and
    // nothing would be upgraded.
    RawDatabase::exec(file(), kVersionOneSchema);
    {
        ConversationStore store(folder.path());
        const auto c = store.conversation(QUuid::fromString(QStringLiteral("7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B")));
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->title, "old");
        EXPECT_EQ(c->updatedAt, 2);
        ASSERT_EQ(c->messages.size(), 1);
        // The row was written as generating. No run can still be producing that answer, so the
        // opening turns it into a stopped one, keeps the partial text and attaches an error for
        // the user.
        EXPECT_EQ(c->messages.first().status, ConversationMessageStatus::stopped);
        EXPECT_EQ(c->messages.first().text, "partial");
        EXPECT_TRUE(c->messages.first().error.has_value());
        // Version 1 had no place for the size, so the upgraded row must report it as absent rather
        // than as 0 by 0.
        EXPECT_FALSE(c->imagePointSize.has_value());
    }
    EXPECT_EQ(rawVersion(file()), 4);

    // A newer file is refused untouched.
    QTemporaryDir newer;
    // One above the version 4 that the store writes. The table has nothing to do with
    // conversations, so the refusal has to come from the version number.
    RawDatabase::exec(newer.filePath("history.sqlite3"), "CREATE TABLE t(x); PRAGMA user_version = 5;");
    try {
        ConversationStore refused(newer.path());
        FAIL() << "a newer file must be refused";
    } catch (const ConversationStoreError& error) {
        EXPECT_EQ(error.errorCase(), ConversationStoreError::Case::unsupportedVersion);
    }
    // The number is read again after the refusal: a store that stamped its own version before
    // giving up would leave 4 here.
    EXPECT_EQ(rawVersion(newer.filePath("history.sqlite3")), 5);
}

// Versions 2 and 3 keep their rows and pin states; 2 gains the image columns (also when an
// interrupted upgrade had added one already), 3 keeps its image sizes.
TEST(ConversationStoreUpgradeTest, VersionsTwoAndThreeReachFourKeepingRowsPinsAndImageSizes)
{
    // The layout the cases share: pin states exist, image sizes don't. Each case adds the columns
    // its version had.
    const std::string conversations =
        "CREATE TABLE conversations (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, created_at REAL NOT NULL, "
        "updated_at REAL NOT NULL, source_text TEXT NOT NULL, image_png BLOB, draft TEXT NOT NULL, messages BLOB "
        "NOT NULL, is_kept INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE conversation_pins (conversation_id TEXT PRIMARY KEY NOT NULL REFERENCES conversations(id) ON "
        "DELETE CASCADE, frame_x REAL NOT NULL, frame_y REAL NOT NULL, frame_width REAL NOT NULL, frame_height REAL "
        "NOT NULL, first_visible_character INTEGER NOT NULL DEFAULT 0, first_visible_line_offset REAL NOT NULL "
        "DEFAULT 0);";
    // The conversation's columns are named, so the same statement fits the table with none, one or
    // both of the image size columns. The values are chosen to differ from the defaults, such as
    // the kept flag of 1 and the line offset of 3.5, so a lost column shows.
    const std::string row = "INSERT INTO conversations (id, title, created_at, updated_at, source_text, image_png, "
                            "draft, messages, is_kept) VALUES ('7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B', 'kept', 1, 2, "
                            "'text', X'89504E47', 'draft', '[]', 1);"
                            "INSERT INTO conversation_pins VALUES ('7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B', 10, 20, "
                            "300, 200, 42, 3.5);";
    struct Case {
        const char* what;
        std::string sql;
        std::optional<QSizeF> imageSize;
    };
    // The middle case stands for an upgrade that stopped between its two columns. SQLite refuses
    // to add a column that exists, so an upgrade that adds both without looking would fail there.
    const Case cases[] = {
        {"version 2", conversations + row + "PRAGMA user_version = 2;", std::nullopt},
        {"version 2 with one image column already added",
            conversations + "ALTER TABLE conversations ADD COLUMN image_width REAL;" + row + "PRAGMA user_version = 2;",
            std::nullopt},
        {"version 3",
            conversations + "ALTER TABLE conversations ADD COLUMN image_width REAL;"
                + "ALTER TABLE conversations ADD COLUMN image_height REAL;" + row
                + "UPDATE conversations SET image_width = 320, image_height = 200; PRAGMA user_version = 3;",
            QSizeF(320, 200)},
    };
    const QUuid id = QUuid::fromString(QStringLiteral("7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath("history.sqlite3");
        RawDatabase::exec(path, c.sql.c_str());
        {
            ConversationStore store(folder.path());
            const auto conversation = store.conversation(id);
            ASSERT_TRUE(conversation.has_value());
            EXPECT_EQ(conversation->title, "kept");
            EXPECT_EQ(conversation->draft, "draft");
            EXPECT_TRUE(conversation->isKept);
            EXPECT_EQ(conversation->imagePNG, std::optional<QByteArray>(QByteArray::fromHex("89504E47")));
            EXPECT_EQ(conversation->imagePointSize, c.imageSize);
            const QList<ConversationPinState> pins = store.pinStates();
            ASSERT_EQ(pins.size(), 1);
            EXPECT_EQ(pins.first().frame, QRectF(10, 20, 300, 200));
            EXPECT_EQ(pins.first().firstVisibleCharacter, 42);
            EXPECT_EQ(pins.first().firstVisibleLineOffset, 3.5);
            // The upgraded table takes the image size of a new save.
            AIConversation changed = *conversation;
            // Writing a size and reading it back proves that both columns are there and in use,
            // which the absent size of the version 2 cases could not show.
            changed.imagePointSize = QSizeF(64, 48);
            store.save(changed);
            EXPECT_EQ(store.conversation(id)->imagePointSize, std::optional<QSizeF>(QSizeF(64, 48)));
        }
        EXPECT_EQ(rawVersion(path), 4);
    }
}

TEST_F(ConversationStoreTest, SearchesLiterallyAndPagesNewestFirst)
{
    // The update times 10 to 40 fix the order of the results: other, quote's, plain, price.
    ConversationStore store(folder.path());
    store.save(makeConversation("price 50%_~ off", 10));
    store.save(makeConversation("plain", 20, "答案里有中文"));
    store.save(makeConversation("quote's", 30));
    AIConversation followUp = makeConversation("other", 40);
    ConversationMessage question;
    question.text = "a follow-up about gardens";
    followUp.messages.append(question);
    store.save(followUp);

    // The tilde is the escape character, so it has to be escaped itself. In 50%_~ the percent sign
    // becomes ~%, the underscore ~_ and the tilde ~~; a bare percent sign at each end then lets
    // the text match anywhere.
    EXPECT_EQ(ConversationStore::searchPattern("50%_~"), "%50~%~_~~%");
    struct Case {
        const char* query;
        QStringList titles;
    };
    // Unescaped, "%" and "_" would match every row instead of the one that contains them. The
    // Chinese query and GARDENS match text inside messages, the second regardless of case. A query
    // of nothing but white space counts as no query and lists everything.
    const Case cases[] = {
        {"50%_~", {"price 50%_~ off"}},
        {"%", {"price 50%_~ off"}},
        {"_", {"price 50%_~ off"}},
        {"'", {"quote's"}},
        {"中文", {"plain"}},
        {"GARDENS", {"other"}},
        {" \n ", {"other", "quote's", "plain", "price 50%_~ off"}},
    };
    for (const Case& c : cases) {
        QStringList titles;
        for (const ConversationSummary& s : store.summaries(QString::fromUtf8(c.query), std::nullopt, 0))
            titles.append(s.title);
        EXPECT_EQ(titles, c.titles) << c.query;
    }
    // With a limit of 2 and an offset of 1 the newest row, other, is skipped, and quote's and
    // plain remain.
    EXPECT_EQ(store.summaries("", 2, 1).size(), 2);
    EXPECT_EQ(store.summaries("", 2, 1).first().title, "quote's");
    // A limit of 0 means no rows, while an absent limit means all of them; the two must not be
    // confused.
    EXPECT_TRUE(store.summaries("", 0, 0).isEmpty());
    // A negative offset starts at the first row, so all four come back.
    EXPECT_EQ(store.summaries("", std::nullopt, -5).size(), 4);
    EXPECT_EQ(store.summaries("plain", 1, 0).first().preview, "答案里有中文");
}

TEST_F(ConversationStoreTest, PurgesOnlyWhatIsOlderThanThirtyDaysAndFree)
{
    ConversationStore store(folder.path());
    const double now = 10'000'000;
    // The two rows on either side of the limit: one exactly as old as allowed, which stays, and
    // one a second older, which goes.
    const AIConversation exact = makeConversation("exact", now - ConversationStore::kPurgeAgeSeconds);
    const AIConversation old = makeConversation("old", now - ConversationStore::kPurgeAgeSeconds - 1);
    // From here on the conversations are far past the limit, and each is spared for a different
    // reason: its kept flag, its pin state, its id in the list given to the purge, or an answer
    // still generating.
    AIConversation kept = makeConversation("kept", 1);
    kept.isKept = true;
    const AIConversation pinned = makeConversation("pinned", 1);
    const AIConversation open = makeConversation("open", 1);
    AIConversation generating = makeConversation("generating", 1, "…");
    for (const AIConversation& c : {exact, old, kept, pinned, open})
        store.save(c);
    store.save(generating);
    // Saving repairs nothing; mark the answer generating after the start-up repair.
    generating.messages.first().status = ConversationMessageStatus::generating;
    store.save(generating);
    store.savePinState({pinned.id, QRectF(0, 0, 400, 300), 0, 0});
    store.purgeExpired(now, {open.id});
    QStringList left;
    for (const auto& s : store.summaries("", std::nullopt, 0))
        left.append(s.title);
    // Four of the survivors share the update time 1, so their order in the list says nothing;
    // sorting by title makes the comparison stable.
    left.sort();
    EXPECT_EQ(left, (QStringList {"exact", "generating", "kept", "open", "pinned"}));
}

TEST_F(ConversationStoreTest, StoresPinStatesAndDeletesThemWithTheirConversation)
{
    ConversationStore store(folder.path());
    AIConversation a = makeConversation("a", 1), b = makeConversation("b", 2);
    a.imagePNG = QByteArray("png of a");
    b.imagePNG = QByteArray("png of b");
    store.save(a);
    store.save(b);
    store.savePinState({a.id, QRectF(5, 6, 400, 300), 12, 3.5});
    store.savePinState({b.id, QRectF(5, 6, 400, 300), 0, 0});
    // A width of 39 is refused with an exception. The position 12 read back below shows that the
    // refused save didn't overwrite the state stored before it.
    EXPECT_THROW(store.savePinState({a.id, QRectF(0, 0, 39, 300), 0, 0}), ConversationStoreError);
    ASSERT_EQ(store.pinStates().size(), 2);
    EXPECT_EQ(store.pinStates().first().conversationID, a.id);
    EXPECT_EQ(store.pinStates().first().firstVisibleCharacter, 12);
    store.remove(a.id);
    ASSERT_EQ(store.pinStates().size(), 1);
    // The pin state and the screenshot went with their row, in the file itself (the list of
    // pin states joins the rows and would hide a pin row left behind).
    const QByteArray aID = a.id.toString(QUuid::WithoutBraces).toUpper().toUtf8();
    for (const char* table : {"conversation_pins", "conversation_images"}) {
        const QByteArray sql = QByteArray("SELECT count(*) FROM ") + table + " WHERE conversation_id = '" + aID + "'";
        EXPECT_EQ(rawCount(file(), sql.constData()), 0) << table;
    }
    // The pin state of the other conversation must not go with it.
    EXPECT_EQ(rawCount(file(), "SELECT count(*) FROM conversation_pins"), 1);
    // The ids passed are those to keep, not those to delete, so b remains here and the empty list
    // below clears everything.
    store.deleteAll({b.id});
    EXPECT_EQ(store.summaries("", std::nullopt, 0).size(), 1);
    store.deleteAll({});
    EXPECT_TRUE(store.pinStates().isEmpty());
    EXPECT_TRUE(store.summaries("", std::nullopt, 0).isEmpty());
    for (const char* table : {"conversations", "conversation_pins", "conversation_images"})
        EXPECT_EQ(rawCount(file(), (QByteArray("SELECT count(*) FROM ") + table).constData()), 0) << table;
}

TEST_F(ConversationStoreTest, KeepsValuesExactlyAcrossASaveAndALoad)
{
    ConversationStore store(folder.path());
    struct Case {
        const char* name;
        std::function<void(AIConversation&)> change;
        // What a load gives back where it differs from what was saved.
        std::function<void(AIConversation&)> loaded;
    };
    // Each case pairs a change made before saving with the difference a load may show; an empty
    // second function means that the value comes back unchanged.
    const Case cases[] = {
        {"empty image bytes, not absent, and a size without area",
            [](AIConversation& c) {
                // The optional holds a value of zero bytes, which must not come back as no image.
                // A size with no width is not worth keeping and is loaded as absent.
                c.imagePNG = QByteArray();
                c.imagePointSize = QSizeF(0, 10);
            },
            [](AIConversation& c) { c.imagePointSize.reset(); }},
        {"a draft, a kept flag and a screenshot with its size",
            [](AIConversation& c) {
                c.draft = QStringLiteral("half a question\nwith a line break");
                c.isKept = true;
                // The length is given because the bytes contain a zero, where a plain C string
                // would end after four of the ten.
                c.imagePNG = QByteArray("\x89PNG\0bytes", 10);
                c.imagePointSize = QSizeF(320.5, 200);
            },
            [](AIConversation&) {}},
        {"no screenshot", [](AIConversation& c) { c.imagePNG.reset(); }, [](AIConversation&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIConversation saved = makeConversation("values", 3, "an answer");
        c.change(saved);
        store.save(saved);
        // The second save meets a row that already exists and must replace it. The count of 3 at
        // the end, for three cases saved twice each, shows that no row was added.
        store.save(saved);
        AIConversation expected = saved;
        c.loaded(expected);
        EXPECT_EQ(store.conversation(saved.id), std::optional<AIConversation>(expected));
    }
    EXPECT_EQ(store.summaries("", std::nullopt, 0).size(), 3);
}

TEST_F(ConversationStoreTest, KeepingMarksOnlyItsOwnRowAndSurvivesAReopen)
{
    const AIConversation a = makeConversation("a", 1);
    const AIConversation b = makeConversation("b", 2);
    {
        ConversationStore store(folder.path());
        store.save(a);
        store.save(b);
        // An id that is not stored changes nothing and adds no row.
        store.setKept(QUuid::createUuid(), true);
        // Still two rows: setting the flag of an unknown id updates nothing and must not insert.
        EXPECT_EQ(store.summaries("", std::nullopt, 0).size(), 2);
        EXPECT_FALSE(store.conversation(a.id)->isKept);
        EXPECT_FALSE(store.conversation(b.id)->isKept);

        store.setKept(a.id, true);
        EXPECT_TRUE(store.conversation(a.id)->isKept);
        EXPECT_FALSE(store.conversation(b.id)->isKept);
    }
    {
        ConversationStore store(folder.path());
        EXPECT_TRUE(store.conversation(a.id)->isKept);
        for (const ConversationSummary& summary : store.summaries("", std::nullopt, 0))
            EXPECT_EQ(summary.isKept, summary.id == a.id) << summary.title.toStdString();
        // And it can be taken back.
        store.setKept(a.id, false);
        EXPECT_FALSE(store.conversation(a.id)->isKept);
    }
}

TEST_F(ConversationStoreTest, AKilledWriterLeavesTheLastSaveIntact)
{
    const AIConversation first = makeConversation("survivor", 1, "kept answer");
    {
        // This store is closed before the fork, since a SQLite connection must not be carried into
        // a child process. Parent and child each open their own.
        ConversationStore store(folder.path());
        store.save(first);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ConversationStore store(folder.path());
        AIConversation big = makeConversation("big", 2);
        big.imagePNG = QByteArray(2 * 1024 * 1024, 'x');
        // The loop has no end, so the child keeps writing until it is killed.
        for (int i = 0;; ++i) {
            // A new id makes every round insert another row of 2 MB, so the process is nearly
            // always in the middle of a write when the signal comes.
            big.id = QUuid::createUuid();
            store.save(big);
        }
    }
    // 300,000 microseconds, or 0.3 seconds, for the child to open the store and start saving.
    usleep(300'000);
    kill(child, SIGKILL);
    // Waits until the child is really gone, and its file locks with it, before the file is opened
    // again.
    waitpid(child, nullptr, 0);
    ConversationStore reopened(folder.path());
    EXPECT_EQ(reopened.conversation(first.id), first);
}

// An answer streams in: its conversation is saved again and again with more text. The
// screenshot is written once, not with every save of the text.
TEST_F(ConversationStoreTest, SavingTheTextAgainDoesNotWriteTheScreenshotAgain)
{
    // Declared before the store, so it is in place when the store opens its files and is destroyed
    // after the store has closed them.
    const SqliteTestDisk disk({folder.path(), std::nullopt, false});
    ConversationStore store(folder.path());
    AIConversation c = makeConversation("streaming", 10, "");
    QByteArray image(2 * 1024 * 1024, '\0');
    // Fills the image with varying bytes instead of one repeated value: index 0 gives 0, and index
    // 1 gives 2654435761 shifted right by 13, which is 324027, whose low byte is 187.
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 2654435761u) >> 13);
    c.imagePNG = image;
    c.imagePointSize = QSizeF(640, 480);
    store.save(c);
    // The first save must write the whole image. It also proves that the counter sees the store's
    // writes, without which the upper bound below would mean nothing.
    EXPECT_GE(SqliteTestDisk::written(), image.size());

    SqliteTestDisk::resetWritten();
    qint64 text = 0;
    for (int checkpoint = 0; checkpoint < 30; ++checkpoint) {
        // The text grows by 200 characters per round, so the saves hold 200, 400 and so on up to
        // 6,000 characters, 93,000 together. The limit below is half of the 2 MB image, about a
        // million bytes.
        c.messages.last().text += QString(200, QChar(u'a' + checkpoint % 26));
        // A changed update time rules out the short way of only adding a piece to a streaming
        // answer. The conversation is written whole each time, and still without its screenshot.
        c.updatedAt += 1;
        store.save(c);
        text += c.messages.last().text.size();
    }
    // Thirty saves of the text write less than the screenshot once (pages of the row, its
    // index entries and the log's own headers included).
    EXPECT_LT(SqliteTestDisk::written(), image.size() / 2) << "text written: " << text;
    EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(c));

    // A changed screenshot is written.
    c.imagePNG->back() = char(~c.imagePNG->back());
    // Just the last byte differs and the length is the same, so comparing sizes would not be
    // enough to notice the change.
    store.save(c);
    EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(c));
}

// A file an earlier build wrote keeps each screenshot in its row: it is read from there, moves
// to the screenshots' table with the row's next save, and goes with the row.
TEST_F(ConversationStoreTest, AScreenshotAnEarlierBuildKeptInItsRowIsReadMovedAndDeleted)
{
    // The version is already 4, the same number the store writes, so no upgrade step runs on
    // account of it. The store has to find out from the row itself that the screenshot is still
    // there.
    RawDatabase::exec(file(),
        "CREATE TABLE conversations (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, created_at REAL NOT NULL, "
        "updated_at REAL NOT NULL, source_text TEXT NOT NULL, image_png BLOB, draft TEXT NOT NULL, messages BLOB "
        "NOT NULL, is_kept INTEGER NOT NULL DEFAULT 0, image_width REAL, image_height REAL);"
        "CREATE INDEX conversations_updated_at ON conversations(updated_at DESC);"
        "CREATE TABLE conversation_pins (conversation_id TEXT PRIMARY KEY NOT NULL REFERENCES conversations(id) ON "
        "DELETE CASCADE, frame_x REAL NOT NULL, frame_y REAL NOT NULL, frame_width REAL NOT NULL, frame_height REAL "
        "NOT NULL, first_visible_character INTEGER NOT NULL DEFAULT 0, first_visible_line_offset REAL NOT NULL "
        "DEFAULT 0);"
        "INSERT INTO conversations VALUES ('7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B', 'old', 1, 2, 'text', "
        "X'89504E470D0A', 'draft', '[]', 0, 32, 16);"
        "PRAGMA journal_mode = WAL; PRAGMA user_version = 4;");
    const QUuid id = QUuid::fromString(QStringLiteral("7A3B9E0C-1D2E-4F50-8A6B-7C8D9E0F1A2B"));
    ConversationStore store(folder.path());
    std::optional<AIConversation> c = store.conversation(id);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->imagePNG, std::optional<QByteArray>(QByteArray::fromHex("89504E470D0A")));
    EXPECT_EQ(c->imagePointSize, std::optional<QSizeF>(QSizeF(32, 16)));

    // Only the draft changes; the screenshot has to move although nothing about it was edited.
    c->draft = QStringLiteral("a new draft");
    store.save(*c);
    EXPECT_EQ(store.conversation(id), c);
    // The two counts belong together: the row's own column is now empty and the other table has
    // one entry, so the image was moved, not copied.
    EXPECT_EQ(rawCount(file(), "SELECT count(*) FROM conversations WHERE image_png IS NULL"), 1);
    EXPECT_EQ(rawCount(file(), "SELECT count(*) FROM conversation_images"), 1);

    store.remove(id);
    EXPECT_EQ(rawCount(file(), "SELECT count(*) FROM conversation_images"), 0);
}

// Conversations that go give their room back: a new file releases its free pages after a
// deletion or a purge; a file an earlier build made (without that setting) is replaced by
// one that has it when the history is cleared.
TEST_F(ConversationStoreTest, TheFileShrinksWhenConversationsGo)
{
    struct Case {
        const char* name;
        // Has the finished file rebuilt without automatic vacuuming before the removal.
        bool earlierFile;
        std::function<void(ConversationStore&, const QList<AIConversation>&)> remove;
    };
    const Case cases[] = {
        {"deleting one by one", false,
            [](ConversationStore& store, const QList<AIConversation>& rows) {
                // Starts at 1, because the first row must remain in every case and is compared at
                // the end.
                for (qsizetype i = 1; i < rows.size(); ++i)
                    store.remove(rows.at(i).id);
            }},
        {"the 30-day purge", false,
            [](ConversationStore& store, const QList<AIConversation>& rows) {
                // The limit falls at time 100, and the rows were updated at 10 to 19, so all of
                // them are old enough. The first survives because its id is passed along.
                store.purgeExpired(100 + ConversationStore::kPurgeAgeSeconds, {rows.first().id});
            }},
        {"clearing all but one in a file an earlier build made", true,
            [](ConversationStore& store, const QList<AIConversation>& rows) { store.deleteAll({rows.first().id}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("history.sqlite3");
        QList<AIConversation> rows;
        {
            ConversationStore store(folder.path());
            for (int i = 0; i < 10; ++i) {
                AIConversation row = makeConversation(QStringLiteral("row %1").arg(i), 10 + i, "answer");
                // Ten images of 300 KB make up nearly the whole file, so its size follows the
                // number of conversations left.
                row.imagePNG = QByteArray(300 * 1024, char('a' + i));
                store.save(row);
                rows.append(row);
            }
        }
        // SQLite applies a change of this setting to an existing file only when it is rebuilt,
        // hence the VACUUM. The store that filled the file is closed by now.
        if (c.earlierFile)
            RawDatabase::exec(path, "PRAGMA auto_vacuum = NONE; VACUUM;");
        const qint64 before = SqliteTestDisk::folderBytes(folder.path());
        ConversationStore store(folder.path());
        c.remove(store, rows);
        // One image of ten remains, about a tenth of the size before, so a third leaves room for
        // the rest of the file. The store is still open while this is measured: the space has to
        // come back with the removal, not at closing.
        EXPECT_LT(SqliteTestDisk::folderBytes(folder.path()), before / 3);
        EXPECT_EQ(store.conversation(rows.first().id), std::optional<AIConversation>(rows.first()));
        EXPECT_EQ(store.summaries("", std::nullopt, 0).size(), 1);
    }
}
