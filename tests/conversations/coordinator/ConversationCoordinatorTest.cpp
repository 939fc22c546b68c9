/*
 * Runs ConversationCoordinator with a real desk, store, panel and AIClient against a local stub
 * server, so an answer travels the path from HTTP stream to open conversation, database and panel.
 * The injected services answer for settings and text recognition, and wrap saving so that it can
 * be counted or made to fail. A typical test calls make(), queues the stub's answers, calls
 * explain(), waits for idle and then compares the open conversation with the stored copy, the
 * usage counters and the requests received. make() has to come before explain(), because the
 * coordinator pointer is null until then. The two rules tests call static functions and need none
 * of this.
 */
#include <memory>
#include <optional>

#include <QDateTime>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ConversationTestSupport.h"
#include "TaskResult.h"
#include "TestSupport.h"
#include "ai/AIClient.h"
#include "ai/AIError.h"
#include "ai/AIImageCapabilityStore.h"
#include "ai/HostedServiceErrors.h"
#include "ai/HostedSessionRejected.h"
#include "conversation-store/ConversationStore.h"
#include "conversation-store/ConversationStoreError.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/ConversationRun.h"
#include "conversations/panel/AIConversationPanel.h"
#include "widgets/window-snap/PairedWindowSnapController.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationComposer.h"

using namespace std::chrono_literals;
using namespace ConversationTest;
using Response = ChatStubServer::Response;
using Counter = ProductUsageReporter::Counter;

namespace {

// Expectations go through the same localization as the code under test, so they hold whatever
// language is active. The source strings are Chinese literals, which is why they are read as
// UTF-8.
QString text(const char* source)
{
    return localizedText(QString::fromUtf8(source));
}

// The desk is declared after the server, client, store and panel and is therefore destroyed before
// them. It holds the panel's address and callbacks that use the client, so keep this order when
// adding fields.
class ConversationCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If listening fails, the fatal assertion leaves SetUp and gtest skips the test body, so
        // no test runs against a server that is not there.
        ASSERT_TRUE(server.listen());
        store = taskResult(ConversationStore::open(folder.path()));
    }

    // The explain configuration: a compatible endpoint on the stub.
    AIConfiguration configuration() const
    {
        // Built anew for each settings request, so a change to includeImage takes effect at the
        // next request without a new make().
        AIConfiguration c = AIConfiguration::defaultProfile(AIProvider::custom);
        c.baseURL = server.url().toString();
        c.model = QStringLiteral("stub-model");
        c.language = QStringLiteral("English");
        c.includeImage = includeImage;
        return c;
    }

    // The lambdas capture the fixture and read its fields when they are called. A test can
    // therefore change recognizedText, failNextSaves or settingsFailure after make() and still
    // steer the next operation.
    ConversationServices services()
    {
        ConversationServices s;
        s.settings = [this]() -> QCoro::Task<std::pair<AIConfiguration, QString>> {
            // Thrown inside the coroutine, so the error reaches the code that awaits the settings.
            // The exception pointer keeps the concrete type, which the sign-in test needs to tell
            // HostedSessionRejected from AIError.
            if (settingsFailure)
                std::rethrow_exception(settingsFailure);
            co_return std::pair<AIConfiguration, QString>(configuration(), QStringLiteral("sk-test"));
        };
        s.generate = [this](AIConfiguration c, QString key, QString ocr, std::optional<QByteArray> image,
                         QList<AIChatMessage> messages, ConversationServices::ProgressHandler progress,
                         CancellationToken token) {
            // Uses the real client, so requests really go out to the stub. The mode is fixed to
            // explain, for follow-ups and continuations too.
            return client.generate(std::move(c), std::move(key), ProcessMode::explain, std::move(ocr), std::move(image),
                std::move(messages), std::move(progress), std::move(token));
        };
        s.recognize = [this](QImage) -> QCoro::Task<QString> {
            recognitions += 1;
            QString result = recognizedText;
            co_return result;
        };
        const ConversationServices::SaveOperation save = ConversationServices::defaultSave();
        s.save = [this, save](std::shared_ptr<ConversationStore> target, AIConversation conversation) -> QCoro::Task<> {
            // Counts attempts, including those that fail below, so a test that compares this
            // number sees a save even when nothing reached the database.
            saves += 1;
            // Counted down before the throw: a value of 2 makes two attempts fail and lets the
            // third reach the real save operation.
            if (failNextSaves > 0) {
                failNextSaves -= 1;
                throw ConversationStoreError::database(saveFailure);
            }
            auto saving = save(std::move(target), std::move(conversation));
            co_await saving;
        };
        return s;
    }

    // Can be called again within a test: the new desk replaces the old one and the coordinator
    // pointer is renewed, so references obtained earlier must not be used. The store, panel,
    // defaults, server and counters carry over, which matters for tests that loop over cases.
    ConversationCoordinator& make(bool prune = false)
    {
        desk = std::make_unique<ConversationDesk>(store, &panel, std::nullopt, defaults, prune, services());
        desk->onUsage = [this](Counter counter) { usage.append(counter); };
        coordinator = &desk->coordinator();
        return *coordinator;
    }

    // Passes the same capture and geometry at each call, so two explanations in one test differ
    // just in what the stub answers and what recognition returns.
    void explain()
    {
        coordinator->explain(
            captureImage(), CaptureCore::Size {200, 100}, false, CaptureCore::Rect(100, 100, 200, 100));
    }

    // Both conditions are needed: an answer's final save can still be queued when generating has
    // ended, and reading the store at that moment could show an older state. The result must be
    // asserted, since a wait that runs out returns false.
    bool waitUntilIdle()
    {
        return waitFor([this] { return !coordinator->isGenerating() && desk->storeQueue().isIdle(); });
    }

    // Reads from the store and not from the open conversation, so it shows what was really
    // written. The result is empty if the conversation was not stored, so check it before
    // dereferencing where that can happen.
    std::optional<AIConversation> stored(const QUuid& id)
    {
        return taskResult(store->run([id](ConversationStore& s) { return s.conversation(id); }));
    }

    // Needs an open conversation with at least one message. The reference points into the live
    // message list, so call it again after an action that may add or replace messages, and copy
    // what has to be compared later.
    const ConversationMessage& lastMessage() const { return coordinator->conversation()->messages.last(); }

    QTemporaryDir folder;
    UserDefaults defaults {QString()};
    ChatStubServer server;
    // Has to stay above the client, which takes its address during construction.
    AIImageCapabilityStore capabilities {defaults};
    AIClient client {AIClient::Timeouts {10s, 60s}, &capabilities};
    std::shared_ptr<ConversationStore> store;
    AIConversationPanel panel;
    std::unique_ptr<ConversationDesk> desk;
    ConversationCoordinator* coordinator = nullptr;
    bool includeImage = true;
    QString recognizedText = QStringLiteral("Opening hours\nSaturday 9-17");
    int recognitions = 0;
    int saves = 0;
    // Number of coming saves that throw a database error with the text in saveFailure; 0 lets
    // saves through.
    int failNextSaves = 0;
    QString saveFailure = QStringLiteral("disk I/O error");
    QList<Counter> usage;
    // While this is set, each settings request fails with it, before generate is reached. Null
    // means the stub configuration is returned.
    std::exception_ptr settingsFailure;
};

}  // namespace

// ---- How one answer ends -----------------------------------------------------------------

TEST_F(ConversationCoordinatorTest, AnAnswerStreamsToTheEndAndIsStoredComplete)
{
    make();
    // The two pieces must be joined as they are: the space that ends the first one is part of the
    // answer, and the Markdown asterisks stay in the stored text.
    server.enqueue(answer({QStringLiteral("The library "), QStringLiteral("opens **longer** on Saturday.")}, 30));
    explain();
    ASSERT_TRUE(coordinator->isGenerating());
    ASSERT_TRUE(waitUntilIdle());

    const AIConversation& conversation = *coordinator->conversation();
    ASSERT_EQ(conversation.messages.size(), 1);
    const ConversationMessage& answer = conversation.messages.first();
    EXPECT_EQ(answer.role, ConversationMessageRole::assistant);
    EXPECT_EQ(answer.text, QStringLiteral("The library opens **longer** on Saturday."));
    EXPECT_EQ(answer.status, ConversationMessageStatus::complete);
    EXPECT_EQ(answer.truncated, std::optional<bool>(false));
    EXPECT_FALSE(answer.error);
    EXPECT_FALSE(answer.model);
    // Recognised first, and the first line became the title.
    EXPECT_EQ(recognitions, 1);
    EXPECT_EQ(conversation.sourceText, recognizedText);
    EXPECT_EQ(conversation.title, QStringLiteral("Opening hours"));
    EXPECT_EQ(usage, QList<Counter> {Counter::explain});
    EXPECT_FALSE(coordinator->run()->hasRequestTask());
    EXPECT_FALSE(coordinator->run()->hasTimerTask());
    // The image went along, with no earlier turns.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().first().body.contains("image_url"));

    // Compares the whole value, so a field that changed after the last save, such as the status or
    // the truncated flag, would show up as a difference.
    const std::optional<AIConversation> saved = stored(conversation.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, conversation);
    EXPECT_EQ(panel.latestAnswer()->text, answer.text);
}

TEST_F(ConversationCoordinatorTest, ATruncatedAnswerIsStoppedWithAnInvitationToContinueAndNotCounted)
{
    make();
    // The reason "length" is what makes this answer truncated. The previous test leaves it out and
    // gets truncated = false and the status complete.
    server.enqueue(answer({QStringLiteral("Part one")}, 10, QStringLiteral("length")));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    const ConversationMessage& answer = lastMessage();
    EXPECT_EQ(answer.status, ConversationMessageStatus::stopped);
    EXPECT_EQ(answer.truncated, std::optional<bool>(true));
    EXPECT_EQ(answer.error, text("回答未完成，可继续生成。"));
    EXPECT_TRUE(answer.canContinue());
    // Cut-off text is not a completed explanation, so it neither raises the explain counter nor
    // uses up the history tip that is shown once.
    EXPECT_TRUE(usage.isEmpty());
    EXPECT_EQ(coordinator->statusText(), text("回答未完成，可继续生成。"));
    EXPECT_FALSE(defaults.boolValue(ConversationDesk::kFirstHistoryTipShownKey).value_or(false));
}

TEST_F(ConversationCoordinatorTest, AFailedRequestKeepsItsPartialTextAndShowsTheError)
{
    make();
    // The stream breaks off after its first piece.
    Response broken = answer({QStringLiteral("Half an answer")}, 10);
    // Keeps one piece and announces far more bytes than are sent, so the end of the connection
    // reads as a broken transfer and not as the normal end of an answer.
    broken.chunks = broken.chunks.mid(0, 1);
    broken.declaredLength = 100000;
    server.enqueue(broken);
    explain();
    ASSERT_TRUE(waitUntilIdle());
    const ConversationMessage& answer = lastMessage();
    EXPECT_EQ(answer.status, ConversationMessageStatus::failed);
    EXPECT_EQ(answer.text, QStringLiteral("Half an answer"));
    ASSERT_TRUE(answer.error);
    // The wording comes from the network failure, so the test requires just some text here and
    // then checks that the status line shows the same one.
    EXPECT_FALSE(answer.error->isEmpty());
    EXPECT_EQ(coordinator->statusText(), answer.error);
    EXPECT_TRUE(usage.isEmpty());
    EXPECT_EQ(stored(coordinator->conversation()->id)->messages.last().status, ConversationMessageStatus::failed);
}

TEST_F(ConversationCoordinatorTest, AnAnswerThatNeedsASignInLeadsToTheSignIn)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        int signIns;
    };
    // The first and third cases both throw AIError, so the type alone cannot decide: the third one
    // guards against sending the user to the sign-in for an ordinary failure.
    const Case cases[] = {
        {"signed out", std::make_exception_ptr(AIError(HostedServiceErrors::signInRequiredMessage())), 1},
        {"session refused", std::make_exception_ptr(HostedSessionRejected()), 1},
        {"another failure", std::make_exception_ptr(AIError::localized(QStringLiteral("连接已中断，请重试。"))), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        int signIns = 0;
        desk->onSignInRequired = [&signIns] { ++signIns; };
        // The failure comes from the settings step, so no answer has to be queued on the server.
        settingsFailure = c.failure;
        explain();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(lastMessage().status, ConversationMessageStatus::failed);
        EXPECT_EQ(signIns, c.signIns);
    }
}

TEST_F(ConversationCoordinatorTest, StoppingKeepsTheStreamedTextAndDropsEverythingThatArrivesLate)
{
    make();
    Response endless = endlessAnswer(QStringLiteral("Streaming"));
    server.enqueue(endless);
    explain();
    // Waiting for the second word proves that text is still being added when the stop comes;
    // stopping before the first piece would leave nothing to keep.
    ASSERT_TRUE(waitFor([this] { return lastMessage().text.startsWith(QStringLiteral("Streaming more")); },
        TestSupport::kPatientWaitMs));
    // Taken before the stop, because stopping has to replace the request ID at once, without
    // waiting for the network.
    const QUuid before = coordinator->run()->requestID();
    coordinator->run()->stopGenerating();
    const QString streamed = lastMessage().text;
    EXPECT_NE(coordinator->run()->requestID(), before);
    EXPECT_FALSE(coordinator->isGenerating());
    EXPECT_EQ(lastMessage().status, ConversationMessageStatus::stopped);
    EXPECT_FALSE(lastMessage().error);
    // A user stop leaves truncated unset, while an answer cut off by length has it set to true.
    // Both have the status stopped, so the flag is what separates an answer that can be continued
    // from this one.
    EXPECT_FALSE(lastMessage().truncated);
    EXPECT_FALSE(lastMessage().canContinue());
    // Gives pieces that were already on their way time to arrive. The comparison uses the copy
    // made right after the stop, so one late piece would make it fail.
    QTest::qWait(200);
    EXPECT_EQ(lastMessage().text, streamed);
    EXPECT_TRUE(usage.isEmpty());
    // Continue does nothing after a user stop; retry starts again.
    const qsizetype count = coordinator->conversation()->messages.size();
    coordinator->run()->continueAnswer();
    EXPECT_EQ(coordinator->conversation()->messages.size(), count);
    // The stop must also close the connection; ignoring the incoming text would leave the server
    // streaming.
    EXPECT_TRUE(waitFor([this] { return server.abandonedConnections() == 1; }, TestSupport::kPatientWaitMs));
}

// While an answer streams, its saves (about once a second) store the text it gained beside the
// conversation instead of writing the conversation again; its end writes the conversation whole.
TEST_F(ConversationCoordinatorTest, AStreamingAnswerIsSavedAsTheTextItGains)
{
    // Looks into the database file over its own read-only connection, because the store's
    // interface returns whole conversations and would hide how they are kept. If the query yields
    // no row the result is -1, which satisfies neither the wait for two pieces nor the check for
    // zero.
    const auto storedPieces = [this] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(folder.filePath("history.sqlite3").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM conversation_answer_pieces", -1, &statement, nullptr);
        const qint64 count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return count;
    };
    make();
    Response endless = endlessAnswer(QStringLiteral("Streaming"));
    server.enqueue(endless);
    explain();
    const QUuid id = coordinator->conversation()->id;
    // Two rows show that later saves add pieces; a single one could also come from a save that
    // overwrites its predecessor.
    ASSERT_TRUE(waitFor([&] { return storedPieces() >= 2; }, TestSupport::kPatientWaitMs));
    // Read through the store while the answer is still running: the pieces have to come back
    // joined to the message text, with the status still generating.
    const std::optional<AIConversation> midway = stored(id);
    ASSERT_TRUE(midway.has_value());
    EXPECT_TRUE(midway->messages.last().text.startsWith(QStringLiteral("Streaming more more")));
    EXPECT_EQ(midway->messages.last().status, ConversationMessageStatus::generating);

    coordinator->run()->stopGenerating();
    ASSERT_TRUE(waitUntilIdle());
    // The final save must remove the pieces along with writing the full text; if they stayed, the
    // next read could add them to the answer a second time.
    EXPECT_EQ(storedPieces(), 0);
    EXPECT_EQ(stored(id), coordinator->conversation());
    EXPECT_TRUE(waitFor([this] { return server.abandonedConnections() == 1; }, TestSupport::kPatientWaitMs));
}

TEST_F(ConversationCoordinatorTest, WithoutTextOrImageTheRequestFailsBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        QString recognized;
        QString title;
    };
    // White space is text for the title (it is not trimmed), but not enough to send.
    const Case cases[] = {
        {"nothing recognised", QString(), text("新的截图")},
        {"only white space recognised", QStringLiteral(" \n\t "), QStringLiteral(" ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the image left out, the recognised text is all that could be sent. In the second
        // case the first line is a single space: it is not empty, so it becomes the title, yet the
        // request still counts as having no text.
        includeImage = false;
        recognizedText = c.recognized;
        make();
        explain();
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(lastMessage().status, ConversationMessageStatus::failed);
        EXPECT_EQ(
            lastMessage().error, text("没有识别到文字，当前服务暂时无法读取这张图片。请重试或选择文字更清楚的区域。"));
        EXPECT_EQ(coordinator->conversation()->title, c.title);
        // The server is shared by both cases and its request list is not cleared, so the check in
        // the second round covers the first one as well.
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST_F(ConversationCoordinatorTest, TheStatusLineCountsSecondsWhileWaiting)
{
    make();
    Response slow = answer({QStringLiteral("Late")}, 10);
    // The delay leaves about 600 ms, from 1.0 to 1.6 seconds, in which the status shows one
    // second. With a delay below 1000 ms the text awaited here would not appear.
    slow.chunks.first().delayMs = 1600;
    server.enqueue(slow);
    explain();
    ASSERT_TRUE(waitFor(
        [this] {
            return coordinator->run()->status()
                == localizedText(QStringLiteral("%@ · %d 秒"), {text("等待模型响应"), qint64(1)});
        },
        TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(lastMessage().text, QStringLiteral("Late"));
}

// ---- Follow-up, retry, continue ----------------------------------------------------------

TEST_F(ConversationCoordinatorTest, AFollowUpSendsTheEarlierTurnsAndCountsAsFollowUp)
{
    make();
    server.enqueue(answer({QStringLiteral("First answer.")}));
    server.enqueue(answer({QStringLiteral("Second answer.")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());

    // Blank text, and a question while an answer is still generating, send nothing.
    coordinator->run()->sendFollowUp(QStringLiteral("  \n "));
    EXPECT_EQ(coordinator->conversation()->messages.size(), 1);
    // Set just so that its removal by the next question can be seen.
    panel.setPracticeQuestion(QStringLiteral("suggested"));
    coordinator->run()->updateDraft(QStringLiteral("Why Saturday?"));
    // The surrounding white space is cut off, so "Why Saturday?" is what is stored. The draft is
    // set beforehand to show that sending clears it.
    coordinator->run()->sendFollowUp(QStringLiteral("  Why Saturday?\n"));
    EXPECT_FALSE(panel.practiceQuestion());
    EXPECT_TRUE(coordinator->conversation()->draft.isEmpty());
    // Follows directly, without returning to the event loop, so the second answer is still being
    // generated. If this question were accepted, there would be more than the three messages
    // expected below.
    coordinator->run()->sendFollowUp(QStringLiteral("ignored while generating"));
    ASSERT_TRUE(waitUntilIdle());

    const QList<ConversationMessage>& messages = coordinator->conversation()->messages;
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.at(1).role, ConversationMessageRole::user);
    EXPECT_EQ(messages.at(1).text, QStringLiteral("Why Saturday?"));
    EXPECT_EQ(messages.at(2).text, QStringLiteral("Second answer."));
    EXPECT_EQ(usage, (QList<Counter> {Counter::explain, Counter::followup}));
    ASSERT_EQ(server.requests().size(), 2);
    // Indexes from the end, because the number of messages before the conversation's turns is not
    // fixed here. The last turn is checked with contains, since it may hold more than the
    // question.
    const auto turns = requestMessages(server.requests().at(1));
    ASSERT_GE(turns.size(), 2);
    EXPECT_EQ(turns.at(turns.size() - 2), (QPair<QString, QString>("assistant", "First answer.")));
    EXPECT_TRUE(turns.last().second.contains(QStringLiteral("Why Saturday?")));
    EXPECT_EQ(stored(coordinator->conversation()->id)->messages.size(), 3);
}

TEST_F(ConversationCoordinatorTest, RetryReplacesTheLastAnswerAndAsksTheSameQuestion)
{
    make();
    server.enqueue(answer({QStringLiteral("Answer A")}));
    server.enqueue(answer({QStringLiteral("Answer B")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    // Copied now, because the retry removes this message and puts one with a new ID in its place.
    const QUuid firstID = lastMessage().id;
    coordinator->run()->retryAnswer();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(coordinator->conversation()->messages.size(), 1);
    EXPECT_NE(lastMessage().id, firstID);
    EXPECT_EQ(lastMessage().text, QStringLiteral("Answer B"));
    // No user message remains, so the retried answer counts as an explanation again.
    EXPECT_EQ(usage, (QList<Counter> {Counter::explain, Counter::explain}));
    // Equal message lists prove that the retry does not send "Answer A" along as an earlier turn.
    EXPECT_EQ(requestMessages(server.requests().at(0)), requestMessages(server.requests().at(1)));
}

TEST_F(ConversationCoordinatorTest, ContinueKeepsTheTruncatedAnswerAndAddsTheInstruction)
{
    make();
    server.enqueue(answer({QStringLiteral("Cut off here")}, 10, QStringLiteral("length")));
    server.enqueue(answer({QStringLiteral(" and finished.")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    coordinator->run()->continueAnswer();
    // A reference to the live list, read before the event loop runs again: the cut-off answer, the
    // instruction and the empty new answer must be there immediately.
    const QList<ConversationMessage>& during = coordinator->conversation()->messages;
    ASSERT_EQ(during.size(), 3);
    EXPECT_EQ(during.at(0).text, QStringLiteral("Cut off here"));
    EXPECT_EQ(during.at(1).text, text("请继续上次未完成的回答，不要重复已显示的内容。"));
    EXPECT_EQ(during.at(2).status, ConversationMessageStatus::generating);
    ASSERT_TRUE(waitUntilIdle());
    // The continuation is a message of its own, with its leading space kept, and is not appended
    // to "Cut off here".
    EXPECT_EQ(lastMessage().text, QStringLiteral(" and finished."));
    // The truncated answer was not counted, and the instruction is now a user message, so the
    // finished continuation counts as a follow-up and no explanation is recorded.
    EXPECT_EQ(usage, QList<Counter> {Counter::followup});
    const auto turns = requestMessages(server.requests().at(1));
    EXPECT_TRUE(turns.contains(QPair<QString, QString>("assistant", "Cut off here")));
}

TEST_F(ConversationCoordinatorTest, StopWhileIdleRenewsTheRequestButNeitherSavesNorRenders)
{
    make();
    server.enqueue(answer({QStringLiteral("Done")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    // Serves as evidence that no save was queued: if stopping while idle scheduled one, the
    // queue's revision would have moved.
    const quint64 revision = desk->storeQueue().revision();
    const QUuid request = coordinator->run()->requestID();
    coordinator->run()->stopGenerating();
    EXPECT_NE(coordinator->run()->requestID(), request);
    EXPECT_EQ(desk->storeQueue().revision(), revision);
    EXPECT_EQ(lastMessage().status, ConversationMessageStatus::complete);
}

// ---- Saving, drafts, history switch, storage errors ----------------------------------------

TEST_F(ConversationCoordinatorTest, TypingSavesTheDraftOnce300msAfterTheLastChange)
{
    make();
    server.enqueue(answer({QStringLiteral("Done")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    const int before = saves;
    // Changes come 40 ms apart, well within the 300 ms delay, so each one has to restart it. The
    // open conversation takes the new draft at once; just the save waits.
    for (const char* typed : {"W", "Wh", "Why", "Why ", "Why?"}) {
        coordinator->run()->updateDraft(QString::fromLatin1(typed));
        EXPECT_EQ(coordinator->conversation()->draft, QString::fromLatin1(typed));
        QTest::qWait(40);
    }
    // By now the last change is about 240 ms old and the first about 440 ms. A delay counted from
    // the first change would already have saved, one counted from the last has not.
    QTest::qWait(200);
    EXPECT_EQ(saves, before);
    ASSERT_TRUE(
        waitFor([&] { return saves == before + 1 && desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    // Longer than the delay, so a second save left over from the earlier changes would be counted
    // by now.
    QTest::qWait(400);
    EXPECT_EQ(saves, before + 1);
    const std::optional<AIConversation> saved = stored(coordinator->conversation()->id);
    EXPECT_EQ(saved->draft, QStringLiteral("Why?"));

    // The stored draft comes back into the composer with the conversation.
    AIConversationPanel other;
    ConversationPanelState state;
    state.conversation = saved;
    // A new panel has no typed text of its own, so what its composer shows can come just from the
    // stored draft.
    other.apply(state);
    EXPECT_EQ(other.composerView()->toPlainText(), QStringLiteral("Why?"));
}

TEST_F(ConversationCoordinatorTest, WithHistoryOffNothingIsStored)
{
    defaults.setBool(ConversationDesk::kHistoryEnabledKey, false);
    make();
    server.enqueue(answer({QStringLiteral("Private")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    coordinator->run()->updateDraft(QStringLiteral("draft"));
    // Outlasts the 300 ms draft delay, so a draft save that ignored the setting would have run by
    // now.
    QTest::qWait(400);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(stored(coordinator->conversation()->id));
    EXPECT_FALSE(panel.historySavingEnabled());
    // Lists the store's contents as well, which would also reveal a conversation saved under
    // another ID.
    const auto all = taskResult(
        store->run([](ConversationStore& s) { return s.summaries(QString(), std::nullopt, 0); }));
    EXPECT_TRUE(all.isEmpty());
    EXPECT_FALSE(desk->hasPendingWork());

    // Switching it on saves the open conversation with what is typed.
    panel.toggleHistorySaving();
    EXPECT_TRUE(defaults.boolValue(ConversationDesk::kHistoryEnabledKey).value_or(false));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(stored(coordinator->conversation()->id));
}

TEST_F(ConversationCoordinatorTest, AStorageErrorShowsUntilTheNextSuccessfulSave)
{
    make();
    // A database message with format directives is shown as it is.
    saveFailure = QStringLiteral("disk %@ full %d");
    // More failures than this test can use up, so saving keeps failing until the count is set back
    // to 0.
    failNextSaves = 1000;
    server.enqueue(answer({QStringLiteral("Answer")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    const QString expected = localizedText(QStringLiteral("历史未保存：%@"),
        {ConversationStoreError::database(QStringLiteral("disk %@ full %d")).localizedDescription()});
    // Guards the expectation itself: if the directives in the database message were replaced while
    // formatting, both sides of the next comparisons could be wrong in the same way.
    EXPECT_TRUE(expected.contains(QStringLiteral("disk %@ full %d")));
    EXPECT_EQ(coordinator->statusText(), expected);
    EXPECT_EQ(panel.statusLabel()->text(), expected);

    failNextSaves = 0;
    // A draft change is enough to bring about the next save. It writes the whole conversation, so
    // the answer whose earlier saves failed is stored with it.
    coordinator->run()->updateDraft(QStringLiteral("again"));
    ASSERT_TRUE(waitFor([this] { return !desk->storageError(); }, TestSupport::kPatientWaitMs));
    EXPECT_FALSE(coordinator->statusText());
    EXPECT_TRUE(stored(coordinator->conversation()->id));
}

TEST_F(ConversationCoordinatorTest, ThePanelStaysPairedWithItsSourceWindowUntilAnotherExplanation)
{
    make();
    server.enqueue(answer({QStringLiteral("One.")}));
    server.enqueue(answer({QStringLiteral("Two.")}));
    QWidget source;
    // The same rectangle that explain() passes for the capture.
    source.setGeometry(100, 100, 200, 100);
    source.show();
    explain();
    coordinator->pairWithSourceWindow(&source);
    ASSERT_TRUE(coordinator->sourcePairing());
    EXPECT_EQ(coordinator->sourcePairing()->source(), &source);
    EXPECT_EQ(coordinator->sourcePairing()->result(), &panel);
    ASSERT_TRUE(waitUntilIdle());

    // Letting go of the explanation ends the pairing; reopening it pairs the panel again.
    coordinator->resetCurrentConversation();
    EXPECT_FALSE(coordinator->sourcePairing());
    // The window stays remembered although the pairing is gone; this is what allows reopenPanel()
    // to pair again without being given a window.
    EXPECT_EQ(coordinator->sourceWindow(), &source);
    coordinator->reopenPanel(std::nullopt);
    ASSERT_TRUE(coordinator->sourcePairing());
    EXPECT_EQ(coordinator->sourcePairing()->source(), &source);

    // A hidden window is remembered but not paired with.
    source.hide();
    coordinator->pairWithSourceWindow(&source);
    EXPECT_FALSE(coordinator->sourcePairing());
    // Shown again first, so that the missing pairing after the next explanation is due to the
    // forgotten window and not to a hidden one.
    source.show();

    // A new explanation belongs to no window until it is paired.
    explain();
    EXPECT_FALSE(coordinator->sourcePairing());
    EXPECT_EQ(coordinator->sourceWindow(), nullptr);
    ASSERT_TRUE(waitUntilIdle());
    coordinator->reopenPanel(std::nullopt);
    EXPECT_FALSE(coordinator->sourcePairing());
}

TEST_F(ConversationCoordinatorTest, TheFirstCompletedExplanationOffersTheHistoryTipOnce)
{
    make();
    server.enqueue(answer({QStringLiteral("One")}));
    server.enqueue(answer({QStringLiteral("Two")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(coordinator->run()->status(), text("已存入最近 AI 会话，点时钟可找回并接着问。"));
    EXPECT_TRUE(defaults.boolValue(ConversationDesk::kFirstHistoryTipShownKey).value_or(false));
    // Same defaults, so the flag set by the first explanation is still there and the second one
    // has to end with an empty status.
    explain();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(coordinator->run()->status());
}

TEST_F(ConversationCoordinatorTest, FlushingBeforeQuittingWaitsForThePendingSave)
{
    make();
    server.enqueue(answer({QStringLiteral("Answer")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    // Typed into the composer and not passed to updateDraft(), so the way from the panel to the
    // draft is tested too. The next check runs at once, while the delayed save is still
    // outstanding.
    panel.composerView()->setPlainText(QStringLiteral("typed before quitting"));
    EXPECT_TRUE(desk->hasPendingWork());
    finish(desk->flushPendingState());
    EXPECT_TRUE(desk->storeQueue().isIdle());
    EXPECT_EQ(stored(coordinator->conversation()->id)->draft, QStringLiteral("typed before quitting"));
}

TEST_F(ConversationCoordinatorTest, AnImageThatCannotBeEncodedGivesAFailedConversationWithoutARequest)
{
    make();
    // A null image cannot be encoded, so the attempt has failed by the time explain() returns; the
    // checks below therefore need no wait. The panel still opens, to show the failed conversation.
    coordinator->explain(QImage(), std::nullopt, false, std::nullopt);
    EXPECT_FALSE(coordinator->isGenerating());
    ASSERT_EQ(coordinator->conversation()->messages.size(), 1);
    EXPECT_EQ(lastMessage().status, ConversationMessageStatus::failed);
    EXPECT_EQ(coordinator->conversation()->title, text("截图解释"));
    EXPECT_TRUE(panel.isVisible());
    // Leaves a request sent by mistake enough time to reach the server.
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(ConversationCoordinatorRulesTest, APointSizeIsKeptOnlyWhenItsAspectMatchesThePixels)
{
    struct Case {
        CaptureCore::Size points;
        QSize pixels;
        bool kept;
    };
    // The pixels have an aspect of 2, so 250 points would be the exact height. 253 is 1.2% more
    // and is accepted, 260 is 4% more and is not. Zero and infinite sizes have no usable aspect
    // and must be refused without dividing into a false match.
    const Case cases[] = {
        {{500, 253}, {1000, 500}, true},
        {{500, 260}, {1000, 500}, false},
        {{500, 250}, {1000, 0}, false},
        {{0, 250}, {1000, 500}, false},
        {{std::numeric_limits<double>::infinity(), 250}, {1000, 500}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversationCoordinator::pointSizeMatches(c.points, c.pixels), c.kept)
            << c.points.width << "x" << c.points.height;
}

TEST(ConversationCoordinatorRulesTest, TheTitleIsTheFirstNonEmptyLineCutTo48Characters)
{
    // The carriage return, the line feed and U+2028 each end a line, so the empty lines before "
    // first " are skipped. Its spaces stay, since the title is not trimmed.
    EXPECT_EQ(ConversationRun::titleFromRecognizedText(QStringLiteral("\r\n\u2028  first \nsecond")),
        QStringLiteral("  first "));
    // Cut hard at 48 characters, with no ellipsis; text made up of nothing but line ends, U+0085
    // included, gives no title.
    EXPECT_EQ(ConversationRun::titleFromRecognizedText(QString(60, QChar('x'))), QString(48, QChar('x')));
    EXPECT_FALSE(ConversationRun::titleFromRecognizedText(QStringLiteral("\n\r\u0085")));
}

TEST_F(ConversationCoordinatorTest, AReadingCardStateOutOfRangeIsClampedAndStoredAfterItsConversation)
{
    make();
    server.enqueue(answer({QStringLiteral("Answer")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    const QUuid id = coordinator->conversation()->id;
    struct Case {
        const char* name;
        QRectF frame;
        qint64 character;
        double offset;
        QRectF storedFrame;
        qint64 storedCharacter;
        double storedOffset;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Width and height are held between 40 x 36 and 16384, the origin within 1e7 either way, the
    // character at 0 or above and the offset between 0 and 1024. So 4 x 3 becomes 40 x 36 and an
    // offset of 5000 becomes 1024. NaN needs its own handling, as it fails ordinary comparisons:
    // it turns into 0 for a position or offset and into the minimum for a width.
    const Case cases[] = {
        {"in range", QRectF(10, 20, 400, 300), 5, 2, QRectF(10, 20, 400, 300), 5, 2},
        {"too small, negative position", QRectF(10, 20, 4, 3), -7, -1, QRectF(10, 20, 40, 36), 0, 0},
        {"far away and huge", QRectF(1e9, -1e9, 1e6, 1e6), 5, 5000, QRectF(1e7, -1e7, 16384, 16384), 5, 1024},
        {"not a number", QRectF(nan, 20, nan, 300), 5, nan, QRectF(0, 20, 40, 300), 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks for a conversation save first, so the card state is queued while its conversation
        // still has one due.
        coordinator->run()->scheduleSave();
        desk->enqueuePinStateSave({id, c.frame, c.character, c.offset});
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_FALSE(desk->storageError());
        const auto states = taskResult(store->run([](ConversationStore& s) { return s.pinStates(); }));
        // The four cases use the same conversation, so there must be one state that is replaced
        // and not a new one per case.
        ASSERT_EQ(states.size(), 1);
        EXPECT_EQ(states.first(), (ConversationPinState {id, c.storedFrame, c.storedCharacter, c.storedOffset}));
    }
}

TEST_F(ConversationCoordinatorTest, HistoryOperationsGoThroughTheQueueAndKeepWhatIsOpen)
{
    // An old conversation, one kept, and one recent: the initial prune removes only the first.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // 40 * 86400 seconds is 40 days. The kept conversation is just as old, so the flag alone
    // decides which of the two survives the prune.
    const AIConversation old = AIConversation::make(QUuid::createUuid(), QStringLiteral("old"), now - 40 * 86400);
    AIConversation kept = AIConversation::make(QUuid::createUuid(), QStringLiteral("kept"), now - 40 * 86400);
    kept.isKept = true;
    const AIConversation recent = AIConversation::make(QUuid::createUuid(), QStringLiteral("recent"), now - 60);
    // Written straight to the store before the desk exists, because the prune requested by
    // make(true) has to find them.
    store->save(old);
    store->save(kept);
    store->save(recent);
    make(true);
    server.enqueue(answer({QStringLiteral("Answer")}));
    explain();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(stored(old.id));
    EXPECT_TRUE(stored(kept.id));

    // Keeping the open conversation marks the open copy too, so a later save keeps the flag.
    const QUuid current = coordinator->conversation()->id;
    desk->keepConversation(current, true);
    EXPECT_TRUE(coordinator->conversation()->isKept);
    coordinator->run()->updateDraft(QStringLiteral("later"));
    // The new draft in the store proves that the later save has landed; checking the flag sooner
    // could read the row as keepConversation() left it.
    ASSERT_TRUE(
        waitFor([&] { return stored(current)->draft == QStringLiteral("later"); }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(stored(current)->isKept);

    // The history list comes after the queued work and shows what is left, newest first.
    panel.showHistory({});
    desk->deleteConversation(recent.id);
    // Two remain, the open conversation and the kept one. The open one was just changed while the
    // other is 40 days old, so it comes first.
    ASSERT_TRUE(waitFor(
        [&] { return panel.historyItems().size() == 2 && desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(panel.historyItems().first().id, current);

    // Clearing the other history keeps the open conversation, kept ones go too.
    desk->clearOtherHistory();
    ASSERT_TRUE(waitFor(
        [&] { return panel.historyItems().size() == 1 && desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(stored(current));
    EXPECT_FALSE(stored(kept.id));
}
