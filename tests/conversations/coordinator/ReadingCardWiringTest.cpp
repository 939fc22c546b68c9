// The conversation desk and its reading cards: pinning from the panel, the card's follow-up controls,
// the reader's place while an answer streams in, each card's desktop state through a quit and
// the next launch, and deleting what a card shows.
#include <memory>
#include <optional>

#include <QGuiApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ConversationTestSupport.h"
#include "TaskResult.h"
#include "TestSupport.h"
#include "ai/AIClient.h"
#include "ai/AIImageCapabilityStore.h"
#include "conversation-store/ConversationDatabase.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinTextView.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/ConversationHistoryService.h"
#include "conversations/coordinator/ConversationRun.h"
#include "conversations/panel/AIConversationPanel.h"
#include "platform/ScreenCoordinates.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "widgets/ConversationComposer.h"

using namespace std::chrono_literals;
using namespace ConversationTest;
using Counter = ProductUsageReporter::Counter;

namespace {

QString longAnswer(const QString& word = QStringLiteral("Paragraph"))
{
    QStringList paragraphs;
    for (int i = 0; i < 40; ++i)
        paragraphs.append(
            QStringLiteral("%1 %2 says something long enough to wrap over a line or two in a card.").arg(word).arg(i));
    return paragraphs.join(QStringLiteral("\n\n"));
}

class ReadingCardWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        store = taskResult(ConversationStore::open(folder.path()));
    }

    void TearDown() override
    {
        desk.reset();
        // Cards closed from their handlers are deleted later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ConversationServices services()
    {
        ConversationServices s;
        s.settings = [this]() -> QCoro::Task<std::pair<AIConfiguration, QString>> {
            AIConfiguration c = AIConfiguration::defaultProfile(AIProvider::custom);
            c.baseURL = server.url().toString();
            c.model = QStringLiteral("stub-model");
            c.language = QStringLiteral("English");
            co_return std::pair<AIConfiguration, QString>(c, QStringLiteral("sk-test"));
        };
        s.generate = [this](AIConfiguration c, QString key, QString ocr, std::optional<QByteArray> image,
                         QList<AIChatMessage> messages, ConversationServices::ProgressHandler progress,
                         CancellationToken token) {
            return client.generate(std::move(c), std::move(key), ProcessMode::explain, std::move(ocr), std::move(image),
                std::move(messages), std::move(progress), std::move(token));
        };
        s.recognize = [](QImage) -> QCoro::Task<QString> { co_return QStringLiteral("Opening hours"); };
        s.save = ConversationServices::defaultSave();
        return s;
    }

    // A desk as a launch builds it; the previous one (its cards with it) goes first.
    ConversationCoordinator& launch()
    {
        desk.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        panel = std::make_unique<AIConversationPanel>();
        desk = std::make_unique<ConversationDesk>(store, panel.get(), std::nullopt, defaults, false, services());
        desk->onUsage = [this](Counter counter) { usage.append(counter); };
        coordinator = &desk->coordinator();
        return *coordinator;
    }

    void explain()
    {
        coordinator->explain(
            captureImage(), CaptureCore::Size {200, 100}, false, CaptureCore::Rect(100, 300, 200, 100));
    }

    // Until `run` (else the panel's) has no answer running and the store queue is idle.
    bool waitUntilQuiet(ConversationRun* run = nullptr)
    {
        const QPointer<ConversationRun> target = run ? run : coordinator->run();
        return waitFor([this, target] { return (!target || !target->isGenerating()) && desk->storeQueue().isIdle(); });
    }

    // Explains, lets the answer end and pins it with the panel's pin key.
    AnswerPinWindow* explainAndPin(const QString& text = longAnswer())
    {
        server.enqueue(answer({text.left(40), text.mid(40)}, 10));
        explain();
        if (!waitUntilQuiet())
            return nullptr;
        panel->flushRender();
        QTest::keyClick(panel->composerView(), Qt::Key_T, Qt::ControlModifier);
        return desk->readingCard(coordinator->conversation()->id);
    }

    QList<ConversationPinState> storedStates()
    {
        return taskResult(store->run([](ConversationStore& s) { return s.pinStates(); }));
    }

    QTemporaryDir folder;
    UserDefaults defaults {QString()};
    ChatStubServer server;
    AIImageCapabilityStore capabilities {defaults};
    AIClient client {AIClient::Timeouts {10s, 60s}, &capabilities};
    std::shared_ptr<ConversationStore> store;
    std::unique_ptr<AIConversationPanel> panel;
    std::unique_ptr<ConversationDesk> desk;
    ConversationCoordinator* coordinator = nullptr;
    QList<Counter> usage;
};

}  // namespace

// ---- Opening --------------------------------------------------------------------------------

TEST_F(ReadingCardWiringTest, ThePinKeyAndThePinButtonOpenOneCardShowingTheConversation)
{
    launch();
    QList<QUuid> pinned;
    desk->onPinSucceeded = [&pinned](const QUuid& id) { pinned.append(id); };
    AnswerPinWindow* card = explainAndPin();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(pinned, QList<QUuid> {coordinator->conversation()->id});
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(card->answerText().contains(QStringLiteral("Paragraph 39")));
    EXPECT_EQ(card->state().conversation->id, coordinator->conversation()->id);
    EXPECT_EQ(usage.count(Counter::pin), 1);

    // The pin action again brings the same card forward: one card per conversation.
    panel->show(std::nullopt);
    panel->pinAnswer();
    EXPECT_EQ(desk->readingCardIDs().size(), 1);
    EXPECT_EQ(desk->readingCard(coordinator->conversation()->id), card);
}

TEST_F(ReadingCardWiringTest, AFollowUpFromTheCardStreamsIntoItAndKeepsTheReadersPlace)
{
    launch();
    AnswerPinWindow* card = explainAndPin();
    ASSERT_NE(card, nullptr);
    QScrollBar* scroller = card->answerView()->verticalScrollBar();
    scroller->setValue(scroller->maximum() / 2);
    const ReadingPosition place = card->readingPosition();
    ASSERT_GT(place.firstVisibleCharacter, 0);

    server.enqueue(
        answer({QStringLiteral("The follow-up "), QStringLiteral("answer, "), QStringLiteral("streamed.")}, 40));
    card->composerView()->setPlainText(QStringLiteral("And on Sunday?"));
    card->submitFollowUp();
    ASSERT_TRUE(waitFor([card] { return card->state().isGenerating; }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_TRUE(card->answerText().contains(QStringLiteral("The follow-up answer, streamed.")));
    EXPECT_FALSE(card->state().isGenerating);
    // The question went out with the conversation before it.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(requestMessages(server.requests().last()).last().second, QStringLiteral("And on Sunday?"));
    // The reader stayed where they were while the answer came in.
    EXPECT_EQ(card->readingPosition(), place);
}

TEST_F(ReadingCardWiringTest, StopRetryAndContinueOnTheCardReachTheConversation)
{
    launch();
    AnswerPinWindow* card = explainAndPin(QStringLiteral("Short answer."));
    ASSERT_NE(card, nullptr);
    const QUuid id = coordinator->conversation()->id;

    // Stop: an endless answer is stopped from the card.
    ChatStubServer::Response endless = endlessAnswer(QStringLiteral("Slow"));
    server.enqueue(endless);
    card->onRetry();
    ASSERT_TRUE(waitFor(
        [card] { return card->answerText().contains(QStringLiteral("Slow more")); }, TestSupport::kPatientWaitMs));
    card->onStop();
    EXPECT_FALSE(coordinator->isGenerating());
    EXPECT_EQ(coordinator->conversation()->messages.last().status, ConversationMessageStatus::stopped);
    ASSERT_TRUE(waitFor([this] { return server.abandonedConnections() == 1; }, TestSupport::kPatientWaitMs));

    // Continue after a cut-off answer.
    server.enqueue(answer({QStringLiteral("Cut")}, 10, QStringLiteral("length")));
    card->onRetry();
    ASSERT_TRUE(waitUntilQuiet());
    ASSERT_TRUE(coordinator->conversation()->messages.last().canContinue());
    server.enqueue(answer({QStringLiteral("Rest.")}, 10));
    card->onContinue();
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(coordinator->conversation()->messages.last().text, QStringLiteral("Rest."));
    EXPECT_EQ(coordinator->conversation()->id, id);
    EXPECT_TRUE(card->answerText().contains(QStringLiteral("Rest.")));
}

// ---- Desktop state --------------------------------------------------------------------------

TEST_F(ReadingCardWiringTest, MovingACardWritesOneStateAfterTheDelayAndClosingItRemovesIt)
{
    launch();
    AnswerPinWindow* card = explainAndPin();
    ASSERT_NE(card, nullptr);
    const QUuid id = coordinator->conversation()->id;
    ASSERT_TRUE(waitFor([this] { return storedStates().size() == 1; }, TestSupport::kPatientWaitMs));

    for (int step = 0; step < 5; ++step)
        card->move(card->pos() + QPoint(7, 3));
    EXPECT_TRUE(desk->cardStates()->isScheduled(id));
    ASSERT_TRUE(waitFor([this, id] { return !desk->cardStates()->isScheduled(id); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilQuiet());
    const QList<ConversationPinState> states = storedStates();
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.first().frame, card->desktopState(id).frame);

    card->close();
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_TRUE(storedStates().isEmpty());
    EXPECT_TRUE(desk->readingCardIDs().isEmpty());
}

TEST_F(ReadingCardWiringTest, ACardComesBackAtTheNextLaunchWithItsFrameAndReadingPlace)
{
    launch();
    AnswerPinWindow* card = explainAndPin();
    ASSERT_NE(card, nullptr);
    const QUuid id = coordinator->conversation()->id;
    card->move(card->pos() + QPoint(40, 30));
    QScrollBar* scroller = card->answerView()->verticalScrollBar();
    scroller->setValue(scroller->maximum() / 2);
    const ConversationPinState before = card->desktopState(id);
    // Quitting right away: the debounced write has not happened yet, the flush writes it.
    EXPECT_TRUE(desk->hasPendingWork());
    finish(desk->saveDesktopState());
    EXPECT_TRUE(desk->isPreparingForTermination());
    ASSERT_EQ(storedStates().size(), 1);

    launch();
    finish(desk->restoreDesktopCards());
    AnswerPinWindow* restored = desk->readingCard(id);
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->isVisible());
    const ConversationPinState after = restored->desktopState(id);
    EXPECT_NEAR(after.frame.x(), before.frame.x(), 2);
    EXPECT_NEAR(after.frame.y(), before.frame.y(), 2);
    EXPECT_NEAR(after.frame.width(), before.frame.width(), 2);
    EXPECT_NEAR(after.frame.height(), before.frame.height(), 2);
    EXPECT_EQ(after.firstVisibleCharacter, before.firstVisibleCharacter);
    // A history window holds it; the main coordinator stays free for the next capture.
    EXPECT_FALSE(coordinator->conversation());
    ASSERT_NE(desk->run(id), nullptr);
    EXPECT_FALSE(desk->isPanelRun(desk->run(id)));

    // A follow-up from the restored card streams into it.
    server.enqueue(answer({QStringLiteral("Restored "), QStringLiteral("follow-up.")}, 20));
    restored->onSend(QStringLiteral("Still there?"));
    ASSERT_TRUE(waitUntilQuiet(desk->run(id)));
    EXPECT_TRUE(restored->answerText().contains(QStringLiteral("Restored follow-up.")));

    // Restoring happens once per launch.
    finish(desk->restoreDesktopCards());
    EXPECT_EQ(desk->readingCardIDs().size(), 1);
}

TEST_F(ReadingCardWiringTest, WithHistorySavingOffNoStateIsWrittenOrRestored)
{
    defaults.setBool(ConversationDesk::kHistoryEnabledKey, false);
    launch();
    ASSERT_NE(explainAndPin(), nullptr);
    finish(desk->saveDesktopState());
    EXPECT_TRUE(storedStates().isEmpty());
}

// ---- Deleting and handing over --------------------------------------------------------------------

TEST_F(ReadingCardWiringTest, DeletingAConversationClosesItsCardAfterItsLastSave)
{
    launch();
    ASSERT_NE(explainAndPin(), nullptr);
    const QUuid id = coordinator->conversation()->id;
    ASSERT_TRUE(waitUntilQuiet());

    const QFuture<void> deletion = desk->deleteConversations(id);
    EXPECT_TRUE(desk->readingCardIDs().isEmpty());
    EXPECT_FALSE(coordinator->conversation());
    ASSERT_TRUE(waitFor([deletion] { return deletion.isFinished(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_FALSE(taskResult(store->run([id](ConversationStore& s) { return s.conversation(id); })));
    EXPECT_TRUE(storedStates().isEmpty());
}

TEST_F(ReadingCardWiringTest, DeletingEverythingClosesEveryCardAndItsHistoryWindow)
{
    launch();
    AnswerPinWindow* first = explainAndPin(QStringLiteral("First answer."));
    ASSERT_NE(first, nullptr);
    const QUuid firstID = coordinator->conversation()->id;
    // A second explanation: the first conversation goes on in a history window with its card.
    AnswerPinWindow* second = explainAndPin(QStringLiteral("Second answer."));
    ASSERT_NE(second, nullptr);
    const QPointer<ConversationRun> window = desk->run(firstID);
    ASSERT_TRUE(window);
    EXPECT_EQ(desk->readingCardIDs().size(), 2);

    const QFuture<void> deletion = desk->deleteConversations(std::nullopt);
    EXPECT_TRUE(desk->readingCardIDs().isEmpty());
    EXPECT_TRUE(desk->historyWindowIDs().isEmpty());
    // Let go only once the call that closed it has returned.
    EXPECT_TRUE(window);
    ASSERT_TRUE(waitFor([deletion] { return deletion.isFinished(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitFor([window] { return window.isNull(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_TRUE(
        taskResult(store->run([](ConversationStore& s) { return s.summaries(QString(), std::nullopt, 0); })).isEmpty());
}

// The history browser deletes through the desk: a conversation it opened as a card is
// closed and stays deleted through the save before quitting and the next launch.
TEST_F(ReadingCardWiringTest, DeletingFromTheHistoryListsClosesTheCardAndNothingWritesItBack)
{
    launch();
    ASSERT_NE(explainAndPin(QStringLiteral("First answer.")), nullptr);
    const QUuid opened = coordinator->conversation()->id;
    ASSERT_NE(explainAndPin(QStringLiteral("Second answer.")), nullptr);
    const QUuid current = coordinator->conversation()->id;
    ASSERT_TRUE(waitUntilQuiet());
    ConversationHistoryService history;
    history.attach(desk.get());

    // The first conversation is held by a history window with its card; the second by the owner.
    ASSERT_NE(desk->run(opened), nullptr);
    taskResult(ConversationHistoryService::remove(&history, opened));
    EXPECT_EQ(desk->readingCard(opened), nullptr);
    EXPECT_EQ(desk->run(opened), nullptr);
    taskResult(ConversationHistoryService::remove(&history, current));
    EXPECT_EQ(desk->readingCard(current), nullptr);
    EXPECT_FALSE(coordinator->conversation());
    EXPECT_TRUE(taskResult(ConversationHistoryService::page(&history, QString(), 50, 0)).isEmpty());

    finish(desk->saveDesktopState());
    EXPECT_FALSE(taskResult(store->run([opened](ConversationStore& s) { return s.conversation(opened); })));
    EXPECT_FALSE(taskResult(store->run([current](ConversationStore& s) { return s.conversation(current); })));
    EXPECT_TRUE(storedStates().isEmpty());
    launch();
    finish(desk->restoreDesktopCards());
    EXPECT_TRUE(desk->readingCardIDs().isEmpty());
}

// A deletion the store refuses is a failure for whoever asked, and on the status line.
TEST_F(ReadingCardWiringTest, AFailedDeletionIsReportedAsAFailure)
{
    launch();
    ASSERT_NE(explainAndPin(), nullptr);
    const QUuid id = coordinator->conversation()->id;
    ASSERT_TRUE(waitUntilQuiet());
    {
        ConversationDatabase database(folder.filePath(QStringLiteral("history.sqlite3")));
        ConversationDatabase::Statement refuse(database,
            "CREATE TRIGGER refuse_deletion BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'refused'); END");
        refuse.step();
    }
    ConversationHistoryService history;
    history.attach(desk.get());
    EXPECT_ANY_THROW(taskResult(ConversationHistoryService::remove(&history, id)));
    const QFuture<void> all = desk->deleteConversations(std::nullopt);
    ASSERT_TRUE(waitFor([all] { return all.isFinished(); }, TestSupport::kPatientWaitMs));
    EXPECT_ANY_THROW(QFuture<void>(all).waitForFinished());
    ASSERT_TRUE(waitUntilQuiet());
    ASSERT_TRUE(desk->storageError());
    EXPECT_TRUE(desk->storageError()->contains(QStringLiteral("refused")));
}

// Keeping a conversation a history window holds (its card open) from the panel's list survives
// the window's next draft save and the closing of its card.
TEST_F(ReadingCardWiringTest, KeepingAConversationAHistoryWindowHoldsSurvivesItsLaterSaves)
{
    launch();
    AnswerPinWindow* card = explainAndPin(QStringLiteral("First answer."));
    ASSERT_NE(card, nullptr);
    const QUuid id = coordinator->conversation()->id;
    ASSERT_NE(explainAndPin(QStringLiteral("Second answer.")), nullptr);
    ConversationRun* window = desk->run(id);
    ASSERT_NE(window, nullptr);

    const auto stored = [this, id] {
        return taskResult(store->run([id](ConversationStore& s) { return s.conversation(id); }));
    };
    desk->keepConversation(id, true);
    const QString draft = QStringLiteral("a draft typed into the card");
    window->updateDraft(draft);
    ASSERT_TRUE(waitFor([&] { return stored() && stored()->draft == draft; }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilQuiet(window));
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_TRUE(stored()->isKept);

    card->close();
    ASSERT_TRUE(waitUntilQuiet());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitUntilQuiet());
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->isKept);
}

// Switching history saving on writes every conversation a card shows before the card states
// that refer to them, those of history windows too.
TEST_F(ReadingCardWiringTest, SwitchingSavingOnStoresTheCardsOfHistoryWindows)
{
    defaults.setBool(ConversationDesk::kHistoryEnabledKey, false);
    launch();
    ASSERT_NE(explainAndPin(QStringLiteral("First answer.")), nullptr);
    const QUuid first = coordinator->conversation()->id;
    ASSERT_NE(explainAndPin(QStringLiteral("Second answer.")), nullptr);
    ConversationRun* window = desk->run(first);
    ASSERT_NE(window, nullptr);

    defaults.setBool(ConversationDesk::kHistoryEnabledKey, true);
    desk->applyHistorySaving(true);
    ASSERT_TRUE(waitUntilQuiet(window));
    ASSERT_TRUE(waitUntilQuiet());
    ASSERT_TRUE(waitFor([this] { return !desk->cardStates()->hasPendingWork(); }, TestSupport::kPatientWaitMs));
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_FALSE(desk->storageError()) << desk->storageError()->toStdString();
    EXPECT_TRUE(taskResult(store->run([first](ConversationStore& s) { return s.conversation(first); })));
    EXPECT_EQ(storedStates().size(), 2);
}

// A new capture stores what was typed into every open conversation: the card of a history
// window and the panel alike.
TEST_F(ReadingCardWiringTest, CommittingDraftsStoresWhatEveryComposerHolds)
{
    launch();
    AnswerPinWindow* card = explainAndPin(QStringLiteral("First answer."));
    ASSERT_NE(card, nullptr);
    const QUuid first = coordinator->conversation()->id;
    server.enqueue(answer({QStringLiteral("Second "), QStringLiteral("answer.")}, 10));
    explain();
    ASSERT_TRUE(waitUntilQuiet());
    const QUuid second = coordinator->conversation()->id;
    ConversationRun* window = desk->run(first);
    ASSERT_NE(window, nullptr);

    // Text the composers have not reported yet: only committing the drafts stores it.
    {
        const QSignalBlocker quietCard(card->composerView());
        const QSignalBlocker quietPanel(panel->composerView());
        card->composerView()->setPlainText(QStringLiteral("typed into the card"));
        panel->composerView()->setPlainText(QStringLiteral("typed into the panel"));
    }
    desk->commitDrafts();
    ASSERT_TRUE(waitUntilQuiet(window));
    ASSERT_TRUE(waitUntilQuiet());
    const auto draftOf = [this](QUuid id) {
        const auto c = taskResult(store->run([id](ConversationStore& s) { return s.conversation(id); }));
        return c ? c->draft : QString();
    };
    EXPECT_EQ(draftOf(first), QStringLiteral("typed into the card"));
    EXPECT_EQ(draftOf(second), QStringLiteral("typed into the panel"));
}

// A card state the store refuses is shown where every other failed write is.
TEST_F(ReadingCardWiringTest, AFailedCardStateWriteReachesTheStatusLine)
{
    {
        ConversationDatabase database(folder.filePath(QStringLiteral("history.sqlite3")));
        ConversationDatabase::Statement refuse(database,
            "CREATE TRIGGER refuse_pins BEFORE INSERT ON conversation_pins BEGIN SELECT RAISE(ABORT, 'no pins'); END");
        refuse.step();
    }
    launch();
    ASSERT_NE(explainAndPin(), nullptr);
    ASSERT_TRUE(waitUntilQuiet());
    ASSERT_TRUE(desk->storageError());
    EXPECT_TRUE(desk->storageError()->contains(QStringLiteral("no pins")));
}

// ---- Windows, levels and screens ---------------------------------------------------------------

// A card pinned while a capture runs takes the capture's level, above the window manager; the
// end of the capture puts it back under the window manager with the panel.
TEST_F(ReadingCardWiringTest, ACardPinnedDuringACaptureComesBackUnderTheWindowManager)
{
    launch();
    WindowLevel::apply(panel.get(), WindowLevel::kCapturePanel);
    AnswerPinWindow* card = explainAndPin(QStringLiteral("Pinned during a capture."));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(WindowLevel::level(card), WindowLevel::kCapturePanel);
    EXPECT_TRUE(card->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));

    desk->restoreWindowLevels();
    for (const QWidget* window : {static_cast<QWidget*>(panel.get()), static_cast<QWidget*>(card)}) {
        EXPECT_EQ(WindowLevel::level(window), WindowLevel::kFloating);
        EXPECT_FALSE(window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
    }
    EXPECT_TRUE(card->isVisible());
}

// With the panel closed, a card still counts as a visible conversation window: the end of a
// capture leaves the keyboard with the program rather than the application before.
TEST_F(ReadingCardWiringTest, ACardAloneIsAVisibleConversationWindow)
{
    launch();
    EXPECT_FALSE(desk->hasVisibleWindow());
    AnswerPinWindow* card = explainAndPin(QStringLiteral("Only the card is open."));
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(panel->isVisible());
    EXPECT_TRUE(desk->hasVisibleWindow());
    card->hide();
    EXPECT_FALSE(desk->hasVisibleWindow());
}

// Re-showing an explanation that sits in a card brings the card forward; the panel stays
// closed, so the draft has one editor.
TEST_F(ReadingCardWiringTest, ReshowingAnExplanationInACardBringsTheCardForward)
{
    launch();
    AnswerPinWindow* card = explainAndPin(QStringLiteral("Reshown."));
    ASSERT_NE(card, nullptr);
    ASSERT_FALSE(panel->isVisible());
    coordinator->reopenPanel(CaptureCore::Rect(100, 300, 200, 100));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(desk->readingCardIDs().size(), 1);
}

// A card left where no screen is any more (its display went away) comes back onto one.
TEST_F(ReadingCardWiringTest, ACardOffEveryScreenMovesOntoOneWhenTheScreensChange)
{
    launch();
    AnswerPinWindow* card = explainAndPin(QStringLiteral("On a display that went away."));
    ASSERT_NE(card, nullptr);
    const CaptureCore::Rect before = card->modelFrame();
    card->setModelFrame(CaptureCore::Rect(30000, 30000, before.width(), before.height()));
    desk->screenParametersChanged();
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const CaptureCore::Rect visible = coordinates.visibleFrame(QGuiApplication::primaryScreen());
    const CaptureCore::Rect after = card->modelFrame();
    EXPECT_GE(after.minX(), visible.minX());
    EXPECT_LE(after.maxX(), visible.maxX() + 0.5);
    EXPECT_GE(after.minY(), visible.minY());
    EXPECT_LE(after.maxY(), visible.maxY() + 0.5);
    EXPECT_EQ(after.width(), before.width());
}

TEST_F(ReadingCardWiringTest, ExplainingANewCaptureLeavesAnAnswerStreamingIntoACard)
{
    launch();
    AnswerPinWindow* card = explainAndPin(QStringLiteral("First answer."));
    ASSERT_NE(card, nullptr);
    const QUuid id = coordinator->conversation()->id;

    // A slow follow-up streams into the card while the user explains a new capture.
    server.enqueue(answer({QStringLiteral("Slow "), QStringLiteral("follow-up "), QStringLiteral("answer.")}, 150));
    const qsizetype before = server.requests().size();
    card->onSend(QStringLiteral("More?"));
    ASSERT_TRUE(waitFor([card] { return card->state().isGenerating; }, TestSupport::kPatientWaitMs));
    // The stub answers in the order requests arrive: the follow-up's must be in before the
    // new capture's is sent.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() > before; }, TestSupport::kPatientWaitMs));
    server.enqueue(answer({QStringLiteral("New capture answer.")}, 10));
    explain();

    ConversationRun* window = desk->run(id);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isGenerating());
    ASSERT_TRUE(waitFor([window] { return !window->isGenerating(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(window->conversation()->messages.last().text, QStringLiteral("Slow follow-up answer."));
    EXPECT_EQ(window->conversation()->messages.last().status, ConversationMessageStatus::complete);
    EXPECT_TRUE(card->answerText().contains(QStringLiteral("Slow follow-up answer.")));
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_NE(coordinator->conversation()->id, id);
    EXPECT_EQ(coordinator->conversation()->messages.last().text, QStringLiteral("New capture answer."));
}

TEST_F(ReadingCardWiringTest, ClosingAllCardsForgetsTheirStatesExceptWhileQuitting)
{
    struct Case {
        bool quitting;
        int statesLeft;
    };
    for (const Case c : {Case {false, 0}, Case {true, 1}}) {
        launch();
        ASSERT_NE(explainAndPin(), nullptr);
        ASSERT_TRUE(waitUntilQuiet());
        ASSERT_TRUE(waitFor([this] { return storedStates().size() == 1; }, TestSupport::kPatientWaitMs));
        if (c.quitting)
            finish(desk->saveDesktopState());
        desk->closeReadingCards();
        EXPECT_TRUE(desk->readingCardIDs().isEmpty()) << c.quitting;
        ASSERT_TRUE(waitUntilQuiet());
        EXPECT_EQ(storedStates().size(), c.statesLeft) << c.quitting;
        // The next round starts from an empty table.
        taskResult(store->run([](ConversationStore& s) {
            s.removeAllPinStates();
            return 0;
        }));
    }
}

TEST_F(ReadingCardWiringTest, TurningHistorySavingOffForgetsCardStatesAndOnWritesThemAgain)
{
    launch();
    ASSERT_NE(explainAndPin(), nullptr);
    ASSERT_TRUE(waitFor([this] { return storedStates().size() == 1; }, TestSupport::kPatientWaitMs));

    panel->onHistorySavingChanged(false);
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_TRUE(storedStates().isEmpty());

    panel->onHistorySavingChanged(true);
    ASSERT_TRUE(waitFor([this] { return storedStates().size() == 1; }, TestSupport::kPatientWaitMs));
}

// Switching history saving off drops a card's pending state write: nothing written later brings
// a pin row back.
TEST_F(ReadingCardWiringTest, TurningHistorySavingOffDropsAPendingCardStateWrite)
{
    launch();
    AnswerPinWindow* card = explainAndPin();
    ASSERT_NE(card, nullptr);
    const QUuid id = coordinator->conversation()->id;
    ASSERT_TRUE(waitFor([this] { return storedStates().size() == 1; }, TestSupport::kPatientWaitMs));
    card->move(card->pos() + QPoint(7, 3));
    ASSERT_TRUE(desk->cardStates()->isScheduled(id));

    panel->onHistorySavingChanged(false);
    EXPECT_FALSE(desk->cardStates()->isScheduled(id));
    EXPECT_FALSE(desk->cardStates()->hasPendingWork());
}

// One run from the panel to a card and back: its answer streams and is saved wherever it is
// shown; deleting it while it streams stops it, and it stays deleted through the next launch.
TEST_F(ReadingCardWiringTest, ARunStreamsAndSavesFromPanelToCardAndBackAndADeletionEndsItForGood)
{
    const auto endless = [](const QString& first) {
        ChatStubServer::Response response = endlessAnswer(first);
        return response;
    };
    const auto stored = [this](const QUuid& id) {
        return taskResult(store->run([id](ConversationStore& s) { return s.conversation(id); }));
    };
    const auto storedAnswer = [&stored](const QUuid& id) {
        const std::optional<AIConversation> c = stored(id);
        return c && !c->messages.isEmpty() ? c->messages.last().text : QString();
    };
    launch();
    server.enqueue(endless(QStringLiteral("Slow")));
    explain();
    const QPointer<ConversationRun> run = coordinator->run();
    ASSERT_TRUE(run);
    const QUuid id = coordinator->conversation()->id;
    ASSERT_TRUE(waitFor([&] { return storedAnswer(id).contains(QStringLiteral("Slow more")); }));

    // Pinned while it streams: the same run goes on in the card, and goes on saving.
    panel->onPinAnswer(coordinator->conversation()->messages.last());
    AnswerPinWindow* card = desk->readingCard(id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(desk->run(id), run.data());
    EXPECT_TRUE(run->isGenerating());
    const qsizetype pinnedAt = run->conversation()->messages.last().text.size();
    ASSERT_TRUE(waitFor([&] {
        const std::optional<AIConversation>& shown = card->state().conversation;
        return shown && shown->messages.last().text.size() > pinnedAt + 10;
    }));
    ASSERT_TRUE(waitFor([&] { return storedAnswer(id).size() > pinnedAt; }));

    // Closing the card ends its answer and gives the run back to the panel, where a follow-up
    // streams and is saved.
    const int abandonedBefore = server.abandonedConnections();
    card->close();
    EXPECT_EQ(coordinator->run(), run.data());
    EXPECT_FALSE(run->isGenerating());
    ASSERT_TRUE(waitFor([&] { return server.abandonedConnections() == abandonedBefore + 1; }));
    server.enqueue(endless(QStringLiteral("Again")));
    coordinator->reopenPanel(std::nullopt);
    ASSERT_TRUE(panel->isVisible());
    panel->onSend(QStringLiteral("And then?"));
    ASSERT_TRUE(waitFor([&] { return storedAnswer(id).contains(QStringLiteral("Again more")); }));
    ASSERT_TRUE(waitFor([&] {
        panel->flushRender();
        const std::optional<AIConversation>& shown = panel->state().conversation;
        return shown && shown->messages.last().text.contains(QStringLiteral("Again more more"));
    }));

    // Deleted while it streams: the answer stops and nothing written later brings it back.
    const QFuture<void> deletion = desk->deleteConversations(id);
    EXPECT_EQ(desk->run(id), nullptr);
    EXPECT_FALSE(coordinator->conversation());
    ASSERT_TRUE(waitFor([&] { return deletion.isFinished() && desk->storeQueue().isIdle(); }));
    ASSERT_TRUE(waitFor([&] { return server.abandonedConnections() == abandonedBefore + 2; }));
    EXPECT_FALSE(stored(id));
    finish(desk->saveDesktopState());
    EXPECT_FALSE(stored(id));

    // The next launch, on the store opened again, finds nothing of it.
    desk.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    store = taskResult(ConversationStore::open(folder.path()));
    launch();
    finish(desk->restoreDesktopCards());
    EXPECT_TRUE(desk->readingCardIDs().isEmpty());
    EXPECT_FALSE(stored(id));
    EXPECT_TRUE(taskResult(ConversationDesk::historyPage(desk.get(), QString(), 50, 0)).isEmpty());
}

// Deleted while its answer streams, in the panel or in the card it was pinned to, by its id or
// with everything: the answer stops, and no save that was under way or comes later writes the
// row or its card's place back.
TEST_F(ReadingCardWiringTest, AConversationDeletedWhileItsAnswerStreamsStaysDeleted)
{
    struct Case {
        const char* what;
        bool inCard;
        bool all;
    } const cases[] = {
        {"by its id, in the panel", false, false},
        {"with everything, in the panel", false, true},
        {"by its id, in its card", true, false},
        {"with everything, in its card", true, true},
    };
    const auto stored = [this](const QUuid& id) {
        return taskResult(store->run([id](ConversationStore& s) { return s.conversation(id); }));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        launch();
        ChatStubServer::Response endless = endlessAnswer(QStringLiteral("Slow"));
        server.enqueue(endless);
        explain();
        const QPointer<ConversationRun> run = coordinator->run();
        ASSERT_TRUE(run);
        const QUuid id = coordinator->conversation()->id;
        // A streaming save has reached the store.
        ASSERT_TRUE(waitFor([&] {
            const std::optional<AIConversation> row = stored(id);
            return row && !row->messages.isEmpty() && row->messages.last().text.contains(QStringLiteral("Slow more"));
        }));
        if (c.inCard) {
            panel->onPinAnswer(coordinator->conversation()->messages.last());
            ASSERT_NE(desk->readingCard(id), nullptr);
            ASSERT_TRUE(waitFor([this] { return storedStates().size() == 1; }));
        }
        ASSERT_TRUE(run->isGenerating());
        const int abandonedBefore = server.abandonedConnections();

        const QFuture<void> deletion = desk->deleteConversations(c.all ? std::nullopt : std::optional<QUuid>(id));
        EXPECT_EQ(desk->run(id), nullptr);
        EXPECT_EQ(desk->readingCard(id), nullptr);
        EXPECT_FALSE(coordinator->conversation());
        ASSERT_TRUE(waitFor([&] { return deletion.isFinished() && desk->storeQueue().isIdle(); }));
        ASSERT_TRUE(waitFor([&] { return server.abandonedConnections() == abandonedBefore + 1; }))
            << "the answer went on streaming";
        EXPECT_FALSE(stored(id));
        finish(desk->saveDesktopState());
        EXPECT_FALSE(stored(id));
        EXPECT_TRUE(storedStates().isEmpty());
        EXPECT_TRUE(taskResult(ConversationDesk::historyPage(desk.get(), QString(), 50, 0)).isEmpty());
    }
}
