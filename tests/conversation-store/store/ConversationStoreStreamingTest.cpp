#include <functional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "RawDatabase.h"
#include "SqliteTestDisk.h"
#include "TestSupport.h"
#include "shell/LocalizedText.h"

#include "conversation-store/ConversationStore.h"

// An answer streams into a conversation: the history saves it about once a second until the
// answer ends. Those saves write the text the answer gained, not the conversation again.

namespace {

QString historyFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("history.sqlite3"));
}

qint64 pieceCount(const QString& folder)
{
    return RawDatabase::text(historyFile(folder), "SELECT count(*) FROM conversation_answer_pieces").toLongLong();
}

// A conversation with a screenshot, an earlier exchange and a follow-up whose answer has just
// begun to stream.
AIConversation streamingConversation()
{
    AIConversation c = AIConversation::make(QUuid::createUuid(), QStringLiteral("Chart"), 1'000, 2'000);
    c.sourceText = QStringLiteral("Revenue by region");
    c.imagePNG = QByteArray(256 * 1024, '\x5a');
    c.imagePointSize = QSizeF(800, 600);
    ConversationMessage question;
    question.text = QStringLiteral("What does this chart say?");
    ConversationMessage earlier;
    earlier.role = ConversationMessageRole::assistant;
    earlier.text = QString(12'000, u'e');
    ConversationMessage followUp;
    followUp.text = QStringLiteral("And the north?");
    ConversationMessage answer;
    answer.role = ConversationMessageRole::assistant;
    answer.status = ConversationMessageStatus::generating;
    c.messages = {question, earlier, followUp, answer};
    return c;
}

QString words(int save)
{
    return QStringLiteral("piece %1 of the streamed answer, ").arg(save).repeated(4);
}

// Copies the history's files as they are while the store has them open: what a crash at
// this moment leaves on the disk (the log not yet copied into the file).
void copyAsLeftByACrash(const QString& from, const QString& to)
{
    for (const char* suffix : {"", "-wal"}) {
        const QString source = historyFile(from) + QLatin1String(suffix);
        if (QFile::exists(source))
            ASSERT_TRUE(QFile::copy(source, historyFile(to) + QLatin1String(suffix)));
    }
}

}  // namespace

// Each save while the answer streams writes about one page of the file, however long the
// conversation is; the full text reads back at every point, in the conversation and in the
// history list's preview.
TEST(ConversationStoreStreamingTest, ASaveWhileTheAnswerStreamsWritesTheNewTextNotTheConversation)
{
    QTemporaryDir folder;
    const SqliteTestDisk disk({folder.path(), std::nullopt, false});
    ConversationStore store(folder.path());
    // The history's search index is built (at opening it is read on a thread of its own).
    ASSERT_EQ(store.unreadableRecordCount(), 0);
    AIConversation c = streamingConversation();
    store.save(c);

    constexpr int kSaves = 20;
    SqliteTestDisk::resetWritten();
    for (int save = 0; save < kSaves; ++save) {
        c.messages.last().text += words(save);
        store.save(c);
        if (save % 5 == 4) {
            EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(c)) << "after save " << save;
            const QList<ConversationSummary> list = store.summaries(QString(), 10, 0);
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list.first().preview, c.messages.last().text.left(ConversationStore::kPreviewCharacters));
            // A search finds the newest text.
            EXPECT_EQ(store.summaries(QStringLiteral("PIECE %1 of").arg(save), 10, 0).size(), 1);
        }
    }
    // A page of the log (4 KB and its header) per save, and now and then one more where the
    // pieces need a new page. Writing the conversation again costs four times that and more.
    EXPECT_LT(SqliteTestDisk::written(), kSaves * 6 * 1024);
    EXPECT_GT(pieceCount(folder.path()), 0);

    // The answer ends: its conversation is saved whole and the pieces are gone.
    c.messages.last().status = ConversationMessageStatus::complete;
    c.updatedAt += 30;
    store.save(c);
    EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(c));
    EXPECT_EQ(pieceCount(folder.path()), 0);
}

// A run that ends before the answer's last save keeps the text saved so far: the next opening
// takes it into the conversation's row and marks the answer interrupted, once.
TEST(ConversationStoreStreamingTest, AnAnswerCutOffMidStreamKeepsItsSavedTextAfterTheNextOpening)
{
    struct Ending {
        const char* name;
        bool crash;  // the log left as it was, or the store closed as usual
    };
    for (const Ending ending : {Ending {"crash", true}, Ending {"closed", false}}) {
        SCOPED_TRACE(ending.name);
        QTemporaryDir running;
        QTemporaryDir after;
        AIConversation c = streamingConversation();
        {
            ConversationStore store(running.path());
            store.save(c);
            for (int save = 0; save < 6; ++save) {
                c.messages.last().text += words(save);
                store.save(c);
            }
            if (ending.crash)
                copyAsLeftByACrash(running.path(), after.path());
        }
        const QString folder = ending.crash ? after.path() : running.path();
        AIConversation expected = c;
        expected.messages.last().status = ConversationMessageStatus::stopped;
        expected.messages.last().error = localizedText(QStringLiteral("上次生成已中断，可以重试。"));
        for (int opening = 0; opening < 2; ++opening) {
            ConversationStore store(folder);
            EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(expected)) << "opening " << opening;
            EXPECT_EQ(pieceCount(folder), 0);
            // The row itself holds the text: the history list reads it from there.
            const QList<ConversationSummary> list = store.summaries(QStringLiteral("piece 5 of"), 10, 0);
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list.first().preview, c.messages.last().text.left(ConversationStore::kPreviewCharacters));
        }
    }
}

// A save that changes anything but the end of the streaming answer writes the conversation
// whole; the saves after it go on adding pieces, and nothing is lost or doubled.
TEST(ConversationStoreStreamingTest, ASaveThatChangesMoreThanTheAnswersEndIsWrittenWhole)
{
    struct Change {
        const char* name;
        std::function<void(AIConversation&)> apply;
    };
    const QList<Change> changes {
        {"draft", [](AIConversation& c) { c.draft = QStringLiteral("typed meanwhile"); }},
        {"kept", [](AIConversation& c) { c.isKept = true; }},
        {"update time", [](AIConversation& c) { c.updatedAt += 5; }},
        {"screenshot", [](AIConversation& c) { c.imagePNG->back() = '\x01'; }},
        {"earlier message", [](AIConversation& c) { c.messages[1].text += QStringLiteral(" edited"); }},
        {"text replaced", [](AIConversation& c) { c.messages.last().text = QStringLiteral("A new start. "); }},
        {"text shortened", [](AIConversation& c) { c.messages.last().text.chop(7); }},
        {"message added",
            [](AIConversation& c) {
                c.messages.last().status = ConversationMessageStatus::complete;
                ConversationMessage next;
                next.role = ConversationMessageRole::assistant;
                next.status = ConversationMessageStatus::generating;
                next.text = QStringLiteral("Another answer: ");
                c.messages.append(next);
            }},
        // A character outside the basic plane arrives in two saves, one half in each.
        {"split character",
            [](AIConversation& c) { c.messages.last().text += QStringLiteral("smile ") + QChar(0xD83D); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        QTemporaryDir folder;
        AIConversation c = streamingConversation();
        {
            ConversationStore store(folder.path());
            store.save(c);
            for (int save = 0; save < 2; ++save) {
                c.messages.last().text += words(save);
                store.save(c);
            }
            change.apply(c);
            store.save(c);
            // Half a character has no form of its own in the file; the next save completes it.
            if (!c.messages.last().text.back().isHighSurrogate())
                EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(c));
            for (int save = 2; save < 4; ++save) {
                c.messages.last().text += (save == 2 && c.messages.last().text.back().isHighSurrogate())
                    ? QString(QChar(0xDE00)) + words(save)
                    : words(save);
                store.save(c);
                EXPECT_EQ(store.conversation(c.id), std::optional<AIConversation>(c)) << "save " << save;
            }
            c.messages.last().status = ConversationMessageStatus::complete;
            store.save(c);
        }
        ConversationStore reopened(folder.path());
        EXPECT_EQ(reopened.conversation(c.id), std::optional<AIConversation>(c));
    }
}

// A history file the previous build wrote (two conversations, a screenshot, a pin state and an
// answer left streaming) opens with every value as it was, and answers stream into it as into
// a new one.
TEST(ConversationStoreStreamingTest, AFileOfThePreviousBuildOpensAndTakesStreamedAnswers)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::copy(QDir(TestSupport::sourceDirectory())
                                .filePath(QStringLiteral("tests/conversation-store/store/fixtures/"
                                                         "history-two-conversations-one-interrupted.sqlite3")),
        historyFile(folder.path())));
    QFile::setPermissions(historyFile(folder.path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QUuid chartID = QUuid::fromString(QStringLiteral("0B1C2D3E-4F50-4617-8283-94A5B6C7D8E9"));
    const QUuid interruptedID = QUuid::fromString(QStringLiteral("5C6D7E8F-9A0B-4C1D-8E2F-3A4B5C6D7E8F"));
    AIConversation chart;
    {
        const SqliteTestDisk disk({folder.path(), std::nullopt, false});
        ConversationStore store(folder.path());
        std::optional<AIConversation> read = store.conversation(chartID);
        ASSERT_TRUE(read.has_value());
        chart = *read;
        EXPECT_EQ(chart.title, QStringLiteral("Quarterly chart"));
        EXPECT_EQ(chart.createdAt, 1'700'000'000);
        EXPECT_EQ(chart.updatedAt, 1'700'000'100);
        EXPECT_EQ(chart.sourceText, QStringLiteral("Revenue by region"));
        EXPECT_EQ(chart.imagePNG, std::optional<QByteArray>(QByteArray::fromHex("89504E470D0A1A0A0000000D49484452")));
        EXPECT_EQ(chart.imagePointSize, std::optional<QSizeF>(QSizeF(320, 200)));
        EXPECT_EQ(chart.draft, QStringLiteral("and the north?"));
        EXPECT_TRUE(chart.isKept);
        ASSERT_EQ(chart.messages.size(), 2);
        EXPECT_EQ(chart.messages.at(1).text, QStringLiteral("Revenue rose in **every** region."));
        EXPECT_EQ(chart.messages.at(1).model, std::optional<QString>(QStringLiteral("model-a")));
        const QList<ConversationPinState> pins = store.pinStates();
        ASSERT_EQ(pins.size(), 1);
        EXPECT_EQ(pins.first().frame, QRectF(40, 50, 400, 300));
        EXPECT_EQ(pins.first().firstVisibleCharacter, 7);

        std::optional<AIConversation> interrupted = store.conversation(interruptedID);
        ASSERT_TRUE(interrupted.has_value());
        EXPECT_EQ(interrupted->messages.last().text, QStringLiteral("The answer so far"));
        EXPECT_EQ(interrupted->messages.last().status, ConversationMessageStatus::stopped);

        // A follow-up streams into the old conversation.
        ConversationMessage followUp;
        followUp.text = QStringLiteral("Why?");
        ConversationMessage answer;
        answer.role = ConversationMessageRole::assistant;
        answer.status = ConversationMessageStatus::generating;
        chart.messages << followUp << answer;
        store.save(chart);
        SqliteTestDisk::resetWritten();
        for (int save = 0; save < 5; ++save) {
            chart.messages.last().text += words(save);
            store.save(chart);
        }
        EXPECT_LT(SqliteTestDisk::written(), 5 * 6 * 1024);
        EXPECT_EQ(pieceCount(folder.path()), 5);
        chart.messages.last().status = ConversationMessageStatus::complete;
        store.save(chart);
    }
    ConversationStore reopened(folder.path());
    EXPECT_EQ(reopened.conversation(chartID), std::optional<AIConversation>(chart));
}

// The same after a run that also left the file cut short (its later pages lost): the
// conversation's row and its pieces are among what the rebuilt file saves.
TEST(ConversationStoreStreamingTest, AnAnswerCutOffMidStreamInAFileCutShortKeepsItsSavedText)
{
    QTemporaryDir folder;
    AIConversation c = streamingConversation();
    c.imagePNG.reset();
    {
        ConversationStore store(folder.path());
        store.save(c);
        for (int save = 0; save < 6; ++save) {
            c.messages.last().text += words(save);
            store.save(c);
        }
        // Later conversations fill the file's second half with their screenshots.
        for (int i = 0; i < 8; ++i) {
            AIConversation later = AIConversation::make(QUuid::createUuid(), QStringLiteral("later"), 3'000 + i);
            later.imagePNG = QByteArray(100 * 1024, char('a' + i));
            store.save(later);
        }
    }
    ASSERT_EQ(pieceCount(folder.path()), 6);
    QFile file(historyFile(folder.path()));
    ASSERT_TRUE(file.resize(file.size() / 2));

    ConversationStore store(folder.path());
    ASSERT_TRUE(store.takeRecoveryNotice().has_value());
    const std::optional<AIConversation> read = store.conversation(c.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->messages.last().text, c.messages.last().text);
    EXPECT_EQ(read->messages.last().status, ConversationMessageStatus::stopped);
}
