#include <future>
#include <utility>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "RawDatabase.h"
#include "conversation-store/ConversationSearchIndex.h"
#include "conversation-store/ConversationStore.h"

// The store answers a history search from its in-memory index once the start-up sweep has
// built it; every answer must be the one the plain search query gives.

namespace {

QString file(const QTemporaryDir& folder)
{
    return folder.filePath("history.sqlite3");
}

ConversationMessage message(ConversationMessageRole role, const QString& text, double at)
{
    ConversationMessage m;
    m.role = role;
    m.text = text;
    m.createdAt = at;
    return m;
}

AIConversation conversation(const QString& title, double updated, const QString& question, const QString& answer)
{
    AIConversation c = AIConversation::make(QUuid::createUuid(), title, updated - 10, updated);
    c.sourceText = QStringLiteral("source of ") + title;
    c.messages.append(message(ConversationMessageRole::user, question, updated - 5));
    c.messages.append(message(ConversationMessageRole::assistant, answer, updated));
    return c;
}

// Rows the program itself writes, with the characters a LIKE pattern treats specially.
QList<AIConversation> ownRows()
{
    return {
        conversation("price 50%_~ off", 10, "what is 50%?", "half of it"),
        conversation("plain", 20, "你好", "答案里有中文，还有 Ä and ä"),
        conversation("quote's \"double\"", 30, "a_b and a-b", "tilde ~~ here"),
        conversation("Gardens", 40, "a follow-up about GARDENS", "roses 🌹 grow"),
        conversation("same time A", 50, "twin", "twin answer"),
        conversation("same time B", 50, "twin", "twin answer"),
        conversation("   ", 60, "user text only here", ""),
        conversation("image", 70, "chart", "the answer mentions quokka"),
    };
}

// Rows another writer could have left, which SQLite reads in its own way: a NUL inside a
// title, bytes that are not UTF-8, a number or an object as a message text, messages that
// are not JSON or are an object, and text stored in the messages column.
const char* const kForeignRows =
    "INSERT INTO conversations (id, title, created_at, updated_at, source_text, draft, messages) VALUES "
    "('10000000-0000-0000-0000-000000000001', 'nul' || char(0) || 'hidden', 1, 5, '', '', '[]'),"
    "('10000000-0000-0000-0000-000000000002', CAST(X'C0AF6E6F74' AS TEXT), 1, 6, 'bad bytes', '', '[]'),"
    "('10000000-0000-0000-0000-000000000003', 'number', 1, 7, '', '', "
    "  CAST('[{\"text\":12.5},{\"text\":{\"deep\":\"nested\"}},\"loose\",{\"text\":null}]' AS BLOB)),"
    "('10000000-0000-0000-0000-000000000004', 'broken', 1, 8, '', '', CAST('[{\"text\":\"hidden' AS BLOB)),"
    "('10000000-0000-0000-0000-000000000005', 'object', 1, 9, '', '', '{\"a\":{\"text\":\"inside object\"}}'),"
    "('not a uuid', 'not a uuid', 1, 11, 'listed nowhere', '', '[]');";

const QStringList kQueries = {
    "",
    "  ",
    "%",
    "_",
    "~",
    "~~",
    "50%",
    "50%_~",
    "a_b",
    "'",
    "\"",
    "quote's \"double\"",
    "中文",
    "你好",
    "ä",
    "Ä",
    "GARDENS",
    "gardens",
    "🌹",
    "user text",
    "half of it",
    "answer",
    "twin",
    "source of",
    "nul",
    "hidden",
    "not",
    "12.5",
    "nested",
    "loose",
    "inside object",
    "bad",
    "quokka",
    "a",
    "e",
    " twin ",
    "\t中",
};

// The index and the query agree on every search and page.
void expectSameAsQuery(ConversationStore& store, const char* when)
{
    SCOPED_TRACE(when);
    for (const QString& query : kQueries) {
        for (const auto& [limit, offset] : std::initializer_list<std::pair<std::optional<int>, int>> {
                 {std::nullopt, 0}, {3, 0}, {3, 2}, {1, 5}, {0, 0}, {std::nullopt, -4}, {2, 100}}) {
            EXPECT_EQ(store.summaries(query, limit, offset), store.summariesByQuery(query, limit, offset))
                << "query \"" << query.toStdString() << "\" limit " << limit.value_or(-1) << " offset " << offset;
        }
    }
}

// The index (not the query) still answers: a row written behind the store's back is not in
// it. An index that missed a change is dropped at the listing that meets it, and the query
// would then list that row.
void expectIndexAnswers(ConversationStore& store, const QTemporaryDir& folder, const char* when)
{
    SCOPED_TRACE(when);
    EXPECT_FALSE(store.summaries(QString(), std::nullopt, 0).isEmpty());
    RawDatabase::exec(file(folder),
        "INSERT INTO conversations (id, title, created_at, updated_at, source_text, draft, messages) VALUES "
        "('20000000-0000-0000-0000-000000000001', 'behind the back', 1, 100, '', '', '[]')");
    EXPECT_TRUE(store.summaries("behind the back", std::nullopt, 0).isEmpty());
    EXPECT_EQ(store.summariesByQuery("behind the back", std::nullopt, 0).size(), 1);
    RawDatabase::exec(file(folder), "DELETE FROM conversations WHERE id = '20000000-0000-0000-0000-000000000001'");
}

}  // namespace

TEST(ConversationSearchIndexTest, AnswersEverySearchAsTheQueryDoesAcrossWritesAndDeletions)
{
    QTemporaryDir folder;
    QList<AIConversation> rows = ownRows();
    {
        ConversationStore store(folder.path());
        for (const AIConversation& c : std::as_const(rows))
            store.save(c);
    }
    RawDatabase::exec(file(folder), kForeignRows);
    ConversationStore store(folder.path());
    store.unreadableRecordCount();  // waits for the index
    expectSameAsQuery(store, "as swept");
    expectIndexAnswers(store, folder, "as swept");

    AIConversation added = conversation("added later", 80, "new question", "new answer with quokka");
    store.save(added);
    expectSameAsQuery(store, "after a save");
    added.messages.last().text = QStringLiteral("changed answer, still 50%");
    added.title = QStringLiteral("renamed");
    store.save(added);
    expectSameAsQuery(store, "after an edit with the same time");
    store.remove(rows.at(1).id);
    expectIndexAnswers(store, folder, "after a removal");
    expectSameAsQuery(store, "after a removal");
    store.setKept(rows.at(0).id, true);
    expectSameAsQuery(store, "after keeping");
    store.purgeExpired(40 + ConversationStore::kPurgeAgeSeconds + 1, {rows.at(3).id});
    expectIndexAnswers(store, folder, "after a purge");
    expectSameAsQuery(store, "after a purge");
    store.deleteAll({added.id});
    expectSameAsQuery(store, "after deleting all but one");
    EXPECT_EQ(store.summaries(QString(), std::nullopt, 0).size(), 1);
}

TEST(ConversationSearchIndexTest, WritesWhileTheSweepReadsAreNotLost)
{
    QTemporaryDir folder;
    QList<AIConversation> rows;
    {
        ConversationStore store(folder.path());
        for (int i = 0; i < 400; ++i) {
            rows.append(conversation(QStringLiteral("row %1").arg(i), i, QStringLiteral("question %1").arg(i),
                i % 7 == 0 ? QStringLiteral("seventh answer") : QStringLiteral("answer")));
            store.save(rows.last());
        }
    }
    ConversationStore store(folder.path());
    // Straight after opening, most likely before the sweep ends; either way nothing is lost.
    store.save(conversation("fresh", 1000, "fresh question", "seventh answer too"));
    store.remove(rows.at(399).id);
    AIConversation edited = rows.at(398);
    edited.messages.last().text = QStringLiteral("seventh answer after an edit");
    store.save(edited);
    store.purgeExpired(10 + ConversationStore::kPurgeAgeSeconds, {});
    store.unreadableRecordCount();
    expectSameAsQuery(store, "after writes during the sweep");
    EXPECT_EQ(store.summaries("seventh", std::nullopt, 0).first().title, "fresh");
    EXPECT_TRUE(store.summaries("row 399", std::nullopt, 0).isEmpty());
    // 400 rows, ten purged, one removed, one added.
    EXPECT_EQ(store.summaries(QString(), std::nullopt, 0).size(), 390);
}

// The start-up repair happens without any read of the row: the sweep finds it.
TEST(ConversationSearchIndexTest, TheSweepRepairsAnswersAPreviousRunLeftGeneratingButNotThisRunsOwn)
{
    QTemporaryDir folder;
    AIConversation left = conversation("left generating", 10, "q", "partial");
    left.imagePNG = QByteArray(300 * 1024, 'x');  // its messages lie beyond the image's pages
    left.messages.last().status = ConversationMessageStatus::generating;
    {
        ConversationStore store(folder.path());
        store.save(left);
    }
    ConversationStore store(folder.path());
    AIConversation live = conversation("live", 20, "q", "streaming");
    live.messages.last().status = ConversationMessageStatus::generating;
    store.save(live);
    store.unreadableRecordCount();
    const QString statuses = RawDatabase::text(file(folder),
        "SELECT group_concat(json_extract(messages, '$[1].status'), ',') FROM "
        "(SELECT messages FROM conversations ORDER BY updated_at)");
    EXPECT_EQ(statuses, "stopped,generating");
    EXPECT_EQ(store.conversation(live.id)->messages.last().status, ConversationMessageStatus::generating);
}

TEST(ConversationSearchIndexTest, FoldsOnlyAsciiAndRefusesQueriesItCannotAnswerExactly)
{
    struct Case {
        const char* name;
        QString query;
        std::optional<QByteArray> needle;
    };
    const Case cases[] = {
        {"ASCII folds", "AbC", QByteArray("abc")},
        {"wildcards are literal", "50%_~", QByteArray("50%_~")},
        {"non-ASCII stays", "ÄÖ中", QString("ÄÖ中").toUtf8()},
        {"a NUL stops LIKE", QString("a") + QChar(0) + "b", std::nullopt},
        {"U+FFFE reads as U+FFFD", QString(QChar(0xFFFE)), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversationSearchIndex::needle(c.query), c.needle) << c.name;

    // A text SQLite reads differently is left to the exact check.
    const auto nul = ConversationSearchIndex::makeEntry("1", 1, {QByteArray("a\0b", 3)});
    const auto invalid = ConversationSearchIndex::makeEntry("2", 1, {QByteArray("\xC0\xAF")});
    const auto plain = ConversationSearchIndex::makeEntry("3", 1, {QByteArray("Plain"), QByteArray()});
    EXPECT_TRUE(nul.irregular);
    EXPECT_TRUE(invalid.irregular);
    EXPECT_FALSE(plain.irregular);
    EXPECT_EQ(plain.text, QByteArray("plain\0", 6));
}

// A conversation a previous run left generating, read while the start-up sweep has not yet
// read the history (it is held), keeps its kept flag and its screenshot size.
TEST(ConversationSearchIndexTest, AConversationRepairedAsItIsReadKeepsItsFlagAndImageSize)
{
    QTemporaryDir folder;
    AIConversation left = conversation("left generating", 5000, "q", "partial");
    left.isKept = true;
    left.imagePNG = QByteArray(64, 'x');
    left.imagePointSize = QSizeF(320, 180);
    left.messages.last().status = ConversationMessageStatus::generating;
    {
        ConversationStore store(folder.path());
        for (int i = 0; i < 40; ++i) {
            AIConversation row = conversation(QStringLiteral("row %1").arg(i), i, "question", "answer");
            row.imagePNG = QByteArray(16 * 1024, 'y');
            store.save(row);
        }
        store.save(left);
    }
    // The sweep waits until the row was read; released on every way out of the test.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    ConversationStore store(folder.path(), [released] { released.wait(); });
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void operator()()
        {
            if (!std::exchange(done, true))
                promise.set_value();
        }
        ~Release() { (*this)(); }
    } releaseSweep {release};
    const std::optional<AIConversation> read = store.conversation(left.id);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isKept);
    EXPECT_EQ(read->imagePointSize, std::optional<QSizeF>(QSizeF(320, 180)));
    EXPECT_EQ(read->messages.last().status, ConversationMessageStatus::stopped);
    // The repair as read reached the file, before the sweep read anything.
    EXPECT_EQ(RawDatabase::text(file(folder),
                  "SELECT json_extract(messages, '$[1].status') FROM conversations WHERE title = 'left generating'"),
        "stopped");
    releaseSweep();
    store.unreadableRecordCount();
    const std::optional<AIConversation> again = store.conversation(left.id);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isKept);
    EXPECT_EQ(again->imagePointSize, std::optional<QSizeF>(QSizeF(320, 180)));
}
