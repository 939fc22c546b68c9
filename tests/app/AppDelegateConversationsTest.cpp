/*
 * Runs a whole application delegate, on temporary history folders in nearly all cases, through
 * start-up, captures, pins, history browsing and quitting, and checks the windows, the
 * conversation state and the stored rows that result. The fixture starts a delegate before a test;
 * many tests drop it and build another from a changed configuration. The history opens in the
 * background, so the desk and its coordinator can be used once conversations() is no longer null.
 * Saving goes through the desk's store queue, which has to be idle before what is on disk can be
 * relied on.
 */
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "ChatStubServer.h"
#include "TaskResult.h"
#include "TestSupport.h"
#include "ai/AISettingsStore.h"
#include "app/AppDelegate.h"
#include "conversation-store/ConversationStore.h"
#include "conversations/cards/AnswerPinWindow.h"
#include "conversations/cards/ReadingCardStateSaver.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "conversations/coordinator/StoreJobQueue.h"
#include "conversations/history/ConversationHistoryBrowserController.h"
#include "conversations/history/HistoryBrowserCell.h"
#include "conversations/panel/AIConversationPanel.h"
#include "widgets/window-snap/PairedWindowSnapController.h"
#include "pins/PinWindow.h"
#include "platform/CaptureImageBridge.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenCoordinates.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/AppRelauncher.h"
#include "shell/KeychainVault.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"

namespace {

// The order of the members matters: they are destroyed from the last to the first, so the delegate
// goes before the defaults it uses and the folders it writes to.
struct ConversationsFixture : ::testing::Test {
    QTemporaryDir directory;
    QTemporaryDir history;
    UserDefaults defaults {directory.filePath("defaults.json")};
    std::unique_ptr<AppDelegate> delegate;
    // Listens to the delegate that restart() built. It hears nothing from one that a test builds
    // for itself.
    std::unique_ptr<QSignalSpy> terminated;

    void SetUp() override { restart(); }

    // A new delegate over the history folder, started; the one before goes first.
    void restart()
    {
        // Assigning the new delegate alone would build it while the old one was still alive on the
        // same folder and defaults.
        delegate.reset();
        AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
        configuration.conversationDirectory = history.path();
        delegate = AppComposition::build(std::move(configuration));
        // Connected before start-up, so that a signal sent during it would be counted as well.
        terminated = std::make_unique<QSignalSpy>(delegate.get(), &AppDelegate::terminated);
        delegate->performStartup();
    }

    // A conversation with one finished answer, written to the history folder before a delegate
    // the test builds itself opens it.
    AIConversation storeAnsweredConversation() const
    {
        // Stamped with the present time, because start-up purges old history and would take an old
        // row away.
        AIConversation stored = AIConversation::make(
            QUuid::createUuid(), QStringLiteral("A stored question"), double(QDateTime::currentSecsSinceEpoch()));
        ConversationMessage reply;
        reply.role = ConversationMessageRole::assistant;
        reply.text = QStringLiteral("A stored answer.");
        stored.messages = {reply};
        // A store for this call only; it is closed on return, and the delegate reads the row from
        // the file.
        ConversationStore store(history.path());
        store.save(stored);
        return stored;
    }
};

}  // namespace

TEST_F(ConversationsFixture, StartUpBuildsTheCoordinatorAndQuittingWaitsForItsConversation)
{
    // performStartup returns before the history is open, so the desk is waited for with the event
    // loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();
    EXPECT_TRUE(desk->store());
    EXPECT_FALSE(desk->storageError());

    // Without AI settings the answer fails at once; the conversation is still to be kept.
    QImage capture(120, 60, QImage::Format_RGB32);
    capture.fill(Qt::darkGreen);
    coordinator->explain(capture, CaptureCore::Size {120, 60}, false, CaptureCore::Rect(10, 10, 120, 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->isGenerating(); }, TestSupport::kPatientWaitMs));
    // Noted now, because after quitting the row is looked up in the file by this id.
    const QUuid id = coordinator->conversation()->id;
    // The precondition of the test: with nothing left to save, quitting would have nothing to wait
    // for.
    EXPECT_TRUE(desk->hasPendingWork());

    delegate->lifecycle().terminate();
    // No event has been handled since terminate(), so a count of 0 shows that it put the end off
    // and did not quit over the unsaved conversation.
    EXPECT_EQ(terminated->count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated->count() > 0; }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(desk->storeQueue().isIdle());
    // A second store on the same folder reads what was written, not what the desk still has in
    // memory.
    ConversationStore store(history.path());
    const std::optional<AIConversation> saved = store.conversation(id);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->messages.size(), 1);
    // The failed answer is kept as a message with its status, so the conversation survives
    // although nothing was answered.
    EXPECT_EQ(saved->messages.first().status, ConversationMessageStatus::failed);
}

// "重新打开并应用" saves the desktop cards before the replacement starts; when the replacement
// cannot start, the application runs on and its conversations must go on saving.
TEST_F(ConversationsFixture, AFailedRelaunchLeavesTheConversationsSavingAsBefore)
{
    delegate.reset();
    AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
    configuration.conversationDirectory = history.path();
    // A relauncher whose start function fails, so that the relaunch gets as far as starting the
    // replacement and breaks there.
    configuration.relauncher = std::make_unique<AppRelauncher>(QStringLiteral("/usr/bin/vantorel"), 4242,
        configuration.arguments, [](QString, QStringList) -> QCoro::Task<qint32> {
            throw std::runtime_error("could not start");
            // Not reached, but it makes the lambda a coroutine: the exception is then kept in the
            // task and thrown when the task is awaited, not when the lambda is called.
            co_return 0;
        });
    delegate = AppComposition::build(std::move(configuration));
    delegate->performStartup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();

    // The failure has to reach the caller and not be swallowed on the way.
    EXPECT_ANY_THROW(taskResult(ApplicationLifecycle::relaunchAndQuit(&delegate->lifecycle(), false)));
    EXPECT_FALSE(delegate->terminating());
    EXPECT_FALSE(delegate->preparingRelaunch());
    // The desk and its card saver hold separate marks for a coming end. Both have to be off again,
    // as one left on would mean that part still takes the application to be quitting.
    EXPECT_FALSE(desk->isPreparingForTermination());
    EXPECT_FALSE(desk->cardStates()->isPreparingForTermination());
}

TEST_F(ConversationsFixture, AHistoryThatCannotBeOpenedLeavesACoordinatorThatSaysSo)
{
    delegate.reset();
    AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
    // A folder cannot be made under /proc even by root, so opening fails whoever runs the tests; a
    // folder with its permissions removed would not stop root.
    configuration.conversationDirectory = QStringLiteral("/proc/vantorel-no-such-folder");
    delegate = AppComposition::build(std::move(configuration));
    delegate->performStartup();
    // The desk appears even when the store could not be opened, so the same wait serves for the
    // failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    EXPECT_FALSE(delegate->conversations()->store());
    // It names the history as unavailable and says why, in the words the store's own
    // failure to open that folder gives.
    QString reason;
    // The reason is taken from a second attempt at the same folder and not written out here, so
    // the test does not depend on the wording of the system's error.
    try {
        taskResult(ConversationStore::open(QStringLiteral("/proc/vantorel-no-such-folder")));
        FAIL() << "the folder opened";
    } catch (...) {
        reason = StoreJobQueue::describe(std::current_exception());
    }
    // With an empty reason the comparison below could pass on a message that explains nothing.
    ASSERT_FALSE(reason.isEmpty());
    ASSERT_TRUE(delegate->conversations()->storageError());
    EXPECT_EQ(
        *delegate->conversations()->storageError(), localizedText(QStringLiteral("本地历史暂不可用：%@"), {reason}));
    // Without a store nothing can be saved, so nothing may count as pending, or quitting would
    // wait for it.
    EXPECT_FALSE(delegate->conversations()->hasPendingWork());
}

// A damaged history file is set aside, and the conversations that could be read are there; the
// status line says once where the old file is, whether the damage was found at opening (a file
// cut short: it ends before the pages its header counts) or by a later read that met a damaged
// page of the table.
TEST_F(ConversationsFixture, AHistorySetAsideIsToldOnTheStatusLine)
{
    struct Case {
        const char* name;
        // Works on the file directly, so it has to run while the store that wrote the file is
        // closed.
        std::function<void(const QString& path)> damage;
    };
    const Case cases[] = {
        {"cut short, found at opening",
            [](const QString& path) {
                QFile file(path);
                // An assertion that fails in here leaves the lambda and not the test, which then
                // goes on with an undamaged file and fails further down.
                ASSERT_TRUE(file.resize(file.size() / 2));
            }},
        {"a damaged leaf page, met by a read",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                QByteArray bytes = file.readAll();
                // The SQLite header keeps the page size in two bytes, the high one first: 0x10 and
                // 0x00 give 4,096.
                const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
                QList<qsizetype> leaves;
                // Page 1 holds the schema; a table's leaf page starts with 0x0D and its cell count.
                for (qsizetype offset = pageSize; offset + pageSize <= bytes.size(); offset += pageSize) {
                    // A leaf without cells is passed over, because damaging it would lose no row
                    // and the test could not tell.
                    if (bytes[offset] == 0x0D && ((uchar(bytes[offset + 3]) << 8) | uchar(bytes[offset + 4])) > 0)
                        leaves.append(offset);
                }
                // With three leaves or more there are readable rows both before and after the
                // damaged one.
                ASSERT_GE(leaves.size(), 3);
                // Zero is no valid page type, so reading this page fails, while the header and the
                // schema on page 1 stay whole and the file still opens.
                bytes[leaves.at(leaves.size() / 2)] = 0x00;
                // readAll left the position at the end of the file; without going back, the bytes
                // would be appended and the damaged page would not replace the good one.
                file.seek(0);
                file.write(bytes);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        // A folder of its own: an earlier delegate's store may still hold its file open.
        QTemporaryDir damaged;
        {
            // The block closes the store before the damage is done, so the rows are in the file
            // and no open connection can write over the damaged bytes.
            ConversationStore store(damaged.path());
            // Forty rows of 1,500 characters make 60,000, enough to spread the table over several
            // pages, so the damage hits part of it.
            for (int i = 0; i < 40; ++i) {
                // Recent: the start-up purge leaves them.
                AIConversation conversation = AIConversation::make(QUuid::createUuid(),
                    QStringLiteral("row %1").arg(i), double(QDateTime::currentSecsSinceEpoch() - i));
                conversation.sourceText = QString(1500, QChar(u'a' + i % 26));
                store.save(conversation);
            }
        }
        c.damage(damaged.filePath("history.sqlite3"));
        AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
        configuration.conversationDirectory = damaged.path();
        delegate = AppComposition::build(std::move(configuration));
        delegate->performStartup();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
        ConversationDesk* desk = delegate->conversations();
        // A damaged file does not leave the desk without history: a store is open again, on the
        // new file.
        ASSERT_TRUE(desk->store());
        // The history list reads every row.
        const qsizetype kept = taskResult(ConversationDesk::historyPage(desk, QString(), 100, 0)).size();
        // The list was asked for up to 100 rows, more than the 40 stored, so its size is what was
        // rescued. Some rows must have survived, and some must be gone, or the damage had no
        // effect.
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 40);
        const QStringList aside = QDir(damaged.path()).entryList({"history.sqlite3.damaged-*"}, QDir::Files);
        // Exactly one file: none would mean that the damaged original was lost, two that it was
        // set aside twice.
        ASSERT_EQ(aside.size(), 1);
        const QString notice
            = localizedText(QStringLiteral("本地 AI 历史记录文件已损坏，能读取的 %@ 条会话已移入新文件；原文件保留在“%@”。"),
                {QString::number(kept), QDir::toNativeSeparators(damaged.filePath(aside.first()))});
        // Waited for, as the notice may reach the desk after the list has been read. On failure
        // the text that was there instead is printed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk->storageError() == notice; }, TestSupport::kPatientWaitMs))
            << desk->storageError().value_or(QStringLiteral("(nothing)")).toStdString();
        EXPECT_EQ(desk->coordinator().statusText(), notice);
        // Once: the store has nothing more to tell.
        EXPECT_FALSE(desk->store()->takeRecoveryNotice().has_value());
    }
}

// The browser deletes through the coordinator: the card of the deleted conversation closes and
// nothing saved at quit brings the row or the card's place back.
TEST_F(ConversationsFixture, DeletingFromTheHistoryBrowserClosesTheConversationsCard)
{
    const AIConversation stored = storeAnsweredConversation();
    // The delegate as the program builds it: the browser and the coordinator share one folder.
    delegate.reset();
    AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
    configuration.conversationDirectory = history.path();
    configuration.historyDirectory = history.path();
    delegate = AppComposition::build(std::move(configuration));
    delegate->performStartup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();
    // The conversation is read from the store first, so the card appears some time after this call
    // returns.
    desk->openConversation(stored.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->readingCard(stored.id) != nullptr; }, TestSupport::kPatientWaitMs));

    delegate->showHistoryBrowser();
    ConversationHistoryBrowserController* browser = delegate->historyBrowser();
    ASSERT_TRUE(browser);
    // All three conditions are needed: the window can be visible while its rows are still loading,
    // and the deletion below needs the one row to be there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return browser->isVisible() && !browser->state().isLoading && browser->list()->count() == 1; },
        TestSupport::kPatientWaitMs));
    ASSERT_TRUE(deleteFirstRowThroughTheAlert(*browser));
    // Row and card are checked without a further wait, while the store's own deletion may still be
    // in its queue and is waited for below.
    EXPECT_EQ(browser->list()->count(), 0);
    EXPECT_EQ(desk->readingCard(stored.id), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    // Dropping the delegate comes before the file is read, so anything it saves on its way out is
    // included in what is checked.
    delegate.reset();
    ConversationStore reopened(history.path());
    EXPECT_FALSE(reopened.conversation(stored.id).has_value());
    // A remaining place of the card would name a conversation that no longer exists.
    for (const ConversationPinState& state : reopened.pinStates())
        EXPECT_NE(state.conversationID, stored.id);
}

namespace {

// One streamed piece of answer text as a Chat Completions event.
QByteArray contentEvent(const QJsonObject& delta, const QString& finishReason = QString())
{
    QJsonObject choice {{"delta", delta}};
    // The reason is left out of the pieces that carry text and set on the closing one, which has
    // an empty delta and "stop".
    if (!finishReason.isEmpty())
        choice.insert("finish_reason", finishReason);
    const QJsonObject chunk {{"choices", QJsonArray {choice}}};
    // A server-sent event is a "data: " line ended by a blank line. The JSON is compact because a
    // line break inside it would split the event.
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

}  // namespace

TEST_F(ConversationsFixture, APinsExplainOpensThePanelBesideThePinAndStartsAnAnswer)
{
    ChatStubServer server;
    ASSERT_TRUE(server.listen());
    // Queued before anything is asked. The text comes in two pieces that have to be joined, then
    // the closing piece, then the end mark of the stream.
    server.enqueue(ChatStubServer::Response::eventStream(
        {contentEvent({{"content", "The pin shows "}}), contentEvent({{"content", "a green square."}}),
            contentEvent({}, QStringLiteral("stop")), "data: [DONE]\n\n"},
        150));

    // A delegate signed in to the hosted service, which the stub stands in for.
    delegate.reset();
    // The keychain is in memory. The vault here and the delegate's configuration take it from the
    // same platform object, so signing in leaves the real keychain alone.
    PlatformServices platform = PlatformServices::inMemory();
    KeychainVault vault(platform.keychain);
    AISettingsStore settings(defaults, vault);
    settings.connectHosted(QStringLiteral("vt-session-token"));
    const HostedServiceForTest hostedService(delegate, server.url());
    // This configuration does not start from delegateTestConfiguration, so everything the delegate
    // needs is set here, the signed-in settings among it.
    AppDelegate::Configuration configuration;
    configuration.defaults = &defaults;
    configuration.usageReporter = std::make_unique<ProductUsageReporter>(
        defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://127.0.0.1:9/v1/product-usage"), "1.0.0",
        false);
    configuration.platform = platform;
    configuration.aiSettings = &settings;
    configuration.arguments = {"/usr/bin/vantorel"};
    // Shows no menu, which would otherwise wait for someone to close it.
    configuration.presentStatusMenu = [](QMenu*) {};
    configuration.conversationDirectory = history.path();
    delegate = AppComposition::build(std::move(configuration));
    delegate->performStartup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();

    QImage image(160, 80, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const CaptureCore::Rect frame(200, 300, 160, 80);
    delegate->pinBoard().presentPin(image, frame);
    ASSERT_EQ(delegate->pinBoard().pins().size(), 1);
    PinWindow* pin = delegate->pinBoard().pins().first();
    // Set from outside the pin window, so it is checked before it is called: an empty callback
    // would end the test with an exception and not a plain failure.
    ASSERT_TRUE(pin->onProcess);
    pin->onProcess(ProcessMode::explain);

    // A new conversation of the pin's image, its answer under way, the panel shown beside the
    // pin and kept there.
    ASSERT_TRUE(coordinator->conversation());
    // Checked before the event loop runs again, so the answer cannot have finished yet.
    EXPECT_TRUE(coordinator->isGenerating());
    QImage sent;
    ASSERT_TRUE(coordinator->conversation()->imagePNG);
    // The conversation holds the picture as PNG data; decoding it shows that it is a readable
    // image with the pin's size in pixels. The size in points is a field of its own and is checked
    // after it.
    ASSERT_TRUE(sent.loadFromData(*coordinator->conversation()->imagePNG, "PNG"));
    EXPECT_EQ(sent.size(), image.size());
    ASSERT_TRUE(coordinator->conversation()->imagePointSize);
    EXPECT_EQ(*coordinator->conversation()->imagePointSize, QSizeF(160, 80));
    EXPECT_EQ(coordinator->practiceConversationID(), std::nullopt);
    AIConversationPanel* panel = coordinator->panel();
    EXPECT_TRUE(panel->isVisible());
    // Qt's window geometry and the pin's frame use different coordinates, so the panel's is
    // converted before the two are compared.
    const CaptureCore::Rect panelFrame = ScreenCoordinates::current().toModel(panel->frameGeometry());
    // The pin spans x from 200 to 360, so the panel has to begin at 360 or beyond, or end at 200
    // or before. Height is not looked at: beside means left or right.
    EXPECT_TRUE(panelFrame.minX() >= frame.maxX() || panelFrame.maxX() <= frame.minX()) << "the panel overlaps the pin";
    EXPECT_EQ(coordinator->sourceWindow(), pin);
    ASSERT_TRUE(coordinator->sourcePairing());
    EXPECT_EQ(coordinator->sourcePairing()->source(), pin);
    EXPECT_EQ(coordinator->sourcePairing()->result(), panel);

    // The answer comes from the stub, asked with the pin's image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->isGenerating(); }, TestSupport::kPatientWaitMs));
    // One explanation makes one request. If the count is wrong, the error stored with the answer
    // is printed, which usually tells more than the number.
    ASSERT_EQ(server.requests().size(), 1)
        << coordinator->conversation()->messages.last().error.value_or(QString()).toStdString();
    // Shows that the picture went along with the question and not just text.
    EXPECT_TRUE(server.requests().first().body.contains("image_url"));
    // Both pieces are there, in order, with nothing added between them.
    EXPECT_EQ(coordinator->conversation()->messages.last().text, QStringLiteral("The pin shows a green square."));
    EXPECT_EQ(coordinator->conversation()->messages.last().status, ConversationMessageStatus::complete);

    // OCR on the pin lets go of the explanation beside it.
    pin->onProcess(ProcessMode::ocr);
    // The panel is hidden and the pairing ended together, so that moving the pin no longer
    // concerns a panel nobody sees.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(coordinator->sourcePairing());
    // Lets the finished answer be saved before the pins are closed and the test ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    delegate->pinBoard().closePins();
}

TEST_F(ConversationsFixture, AConversationChosenInTheHistoryOpensAsACardOrSaysWhyItCannot)
{
    // Recent, so that the purge of old history at start-up keeps it.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    AIConversation conversation = AIConversation::make(QUuid::createUuid(), QStringLiteral("Stored"), now);
    ConversationMessage reply;
    reply.role = ConversationMessageRole::assistant;
    reply.text = QStringLiteral("A stored answer.");
    conversation.messages = {reply};
    {
        // The fixture's delegate is already running on this folder, so the row is added beside it.
        // The block closes this store before the delegate is asked for the conversation.
        ConversationStore store(history.path());
        store.save(conversation);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    ConversationDesk* desk = delegate->conversations();
    ConversationCoordinator* coordinator = &desk->coordinator();
    QStringList alerts;
    // Takes the place of showing alerts: it writes down text, explanation and button labels in one
    // string, so a single comparison covers the whole alert.
    delegate->setShowAlert([&alerts](QMessageBox& alert) {
        QStringList buttons;
        for (QAbstractButton* button : alert.buttons())
            buttons.append(button->text());
        alerts.append(alert.text() + QStringLiteral(" | ") + alert.informativeText() + QStringLiteral(" | ")
            + buttons.join(QStringLiteral(",")));
        // Ends the alert at once, since no one is there to press its button.
        alert.done(0);
    });

    delegate->openHistoryConversation(conversation.id);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return desk->readingCard(conversation.id) != nullptr; }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(desk->readingCard(conversation.id)->isVisible());
    EXPECT_TRUE(alerts.isEmpty());

    const QUuid missing = QUuid::createUuid();
    delegate->openHistoryConversation(missing);
    // The store has to be asked before the conversation is known to be missing, so the alert comes
    // later than the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, TestSupport::kPatientWaitMs));
    // The whole list is compared, so a second alert or an extra button would fail the test too.
    EXPECT_EQ(alerts,
        QStringList {localizedText(QStringLiteral("无法打开这条会话")) + QStringLiteral(" | ")
            + localizedText(QStringLiteral("这条历史记录已不可用。")) + QStringLiteral(" | ")
            + localizedText(QStringLiteral("知道了"))});
    // A failed opening leaves no empty card behind for the missing conversation.
    EXPECT_EQ(desk->readingCard(missing), nullptr);
    EXPECT_TRUE(desk->historyWindowIDs().isEmpty());
}

// When a capture ends, the window in front before it gets the keyboard back unless the capture
// opened an explanation the user goes on reading, or a new capture replaces it: a reading card
// already on the desktop does not keep the keyboard. Whichever way the capture ends, the
// conversation windows go back to their own level: a replacing capture may still fail or be
// cancelled.
TEST_F(ConversationsFixture, TheEndOfACaptureGivesTheFocusBackAndPutsTheConversationWindowsBack)
{
    enum class End { plain, explained, replaced };
    struct Case {
        const char* what;
        End end;
        // The windows that should get the keyboard back, in order: 42 is the one reported as in
        // front before the capture, and an empty list means that none is activated.
        QList<std::uint32_t> activated;
    } const cases[] = {
        {"a plain capture with a card on the desktop", End::plain, {42}},
        {"a capture that explained its selection", End::explained, {}},
        {"a capture a new one replaces", End::replaced, {}},
    };
    // Stored once; all three cases open the same conversation from the history folder.
    const AIConversation stored = storeAnsweredConversation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.reset();
        QList<std::uint32_t> activated;
        AppDelegate::Configuration configuration = delegateTestConfiguration(defaults);
        configuration.conversationDirectory = history.path();
        // Supplies one display of 800 × 600 at scale 1, so the capture runs without touching the
        // real screen.
        configuration.captureOperation =
            [](CancellationToken) -> QCoro::Task<std::vector<CaptureCore::DisplaySnapshot>> {
            QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(40, 90, 160));
            co_return std::vector<CaptureCore::DisplaySnapshot> {CaptureCore::DisplaySnapshot(
                CaptureImageBridge::toCaptureImage(image), CaptureCore::Rect(0, 0, 800, 600), 1)};
        };
        configuration.frontmostWindow = [] { return ActiveWindow::Window {42, 1}; };
        configuration.activateWindow = [&activated](std::uint32_t id) { activated.append(id); };
        delegate = AppComposition::build(std::move(configuration));
        delegate->performStartup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
        ConversationDesk* desk = delegate->conversations();
        desk->openConversation(stored.id);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return desk->readingCard(stored.id) != nullptr; }, TestSupport::kPatientWaitMs));
        // A QPointer turns null if the window is deleted, which lets the end of the test tell a
        // closed card from a living one.
        const QPointer<AnswerPinWindow> card = desk->readingCard(stored.id);
        ASSERT_TRUE(desk->hasVisibleWindow());

        delegate->captureRequests().startCapture();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate->capture().session() != nullptr; }, TestSupport::kPatientWaitMs));
        const QPointer<CaptureSession> session = delegate->capture().session();
        // Raised with the capture, as the panels beside it are.
        WindowLevel::apply(card, 27);
        switch (c.end) {
        case End::plain:
            session->finish(false);
            break;
        case End::explained:
            // A drag from (100, 100) to (300, 250) selects 200 × 150 points. The button is
            // released before the explanation is requested, so the request meets a finished
            // selection.
            session->selectionMouseDown(CaptureCore::Point {100, 100});
            session->selectionMouseDragged(CaptureCore::Point {300, 250});
            session->selectionMouseUp();
            ASSERT_TRUE(session->requestExplanation());
            // The request returns before its conversation exists. Finishing too early would test a
            // plain capture and not one that explained something.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return desk->coordinator().conversation().has_value(); }, TestSupport::kPatientWaitMs));
            ASSERT_TRUE(session->hasExplanation());
            session->finish(false);
            break;
        case End::replaced:
            // A capture put aside by a settings-like window is replaced, not only closed.
            session->beginConfiguring();
            delegate->capture().startCaptureTask(CaptureIntent::capture);
            // The old session may already be deleted or just ended; both count as replaced, so the
            // pointer is tested first.
            EXPECT_TRUE(!session || session->ended());
            break;
        }
        // Compared before the replacement is finished, because the end of that capture could give
        // the focus back too and add to the list.
        EXPECT_EQ(activated, c.activated);
        ASSERT_TRUE(card);
        // The card was raised to 27 above and has to be back at 3, its own level, in all three
        // cases.
        EXPECT_EQ(WindowLevel::level(card), 3);
        // In the replaced case the new capture is still starting; its session can be closed below
        // only after the task has delivered it.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !delegate->capture().hasCaptureTask(); }, TestSupport::kPatientWaitMs));
        // Closes the capture that took over, so that none is left open when the case ends.
        if (CaptureSession* replacement = delegate->capture().session())
            replacement->finish(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    }
}

// A pin's explain asked for while the history is still opening waits for it and is carried out
// beside the pin once the conversations exist; a request the pin's OCR replaced, or whose pin
// closed meanwhile, is dropped.
TEST_F(ConversationsFixture, APinsExplainWhileTheHistoryOpensIsCarriedOutOnceItHasOpened)
{
    enum class Then { nothing, pinClosed, pinRead };
    struct Case {
        const char* what;
        Then then;
        // Whether the waiting request should be carried out once the history is open.
        bool explained;
    } const cases[] = {
        {"the pin waits", Then::nothing, true},
        {"the pin closed meanwhile", Then::pinClosed, false},
        {"the pin's text was read meanwhile", Then::pinRead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The store opens on its own thread and hands the result back through the event loop.
        ASSERT_EQ(delegate->conversations(), nullptr) << "the history opened before the test could ask";

        QImage image(160, 80, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        delegate->pinBoard().presentPin(image, CaptureCore::Rect(200, 300, 160, 80));
        // Held weakly, because closing the pin in the second case may delete it.
        const QPointer<PinWindow> pin = delegate->pinBoard().pins().first();
        // There is no coordinator to take the request yet, so it has to be kept until one exists.
        pin->onProcess(ProcessMode::explain);
        // This and the OCR below come before the event loop runs again, so the history cannot open
        // between the request and what cancels it.
        if (c.then == Then::pinClosed)
            pin->close();
        if (c.then == Then::pinRead)
            pin->onProcess(ProcessMode::ocr);

        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
        ConversationCoordinator& coordinator = delegate->conversations()->coordinator();
        // A dropped request leaves no trace: no conversation is begun and the panel stays hidden.
        if (!c.explained) {
            EXPECT_FALSE(coordinator.conversation().has_value());
            EXPECT_FALSE(coordinator.panel()->isVisible());
        } else {
            ASSERT_TRUE(coordinator.conversation().has_value());
            ASSERT_TRUE(coordinator.conversation()->imagePointSize);
            EXPECT_EQ(*coordinator.conversation()->imagePointSize, QSizeF(160, 80));
            EXPECT_TRUE(coordinator.panel()->isVisible());
            // The panel belongs to the pin that asked, although the request was carried out much
            // later.
            EXPECT_EQ(coordinator.sourceWindow(), pin.data());
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return delegate->conversations()->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
        delegate->pinBoard().closePins();
    }
}

// "Close all pins" closes every image pin and every conversation card on the desktop, also when
// there is no image pin at all.
TEST_F(ConversationsFixture, CloseAllPinsClosesEveryPin)
{
    struct Case {
        const char* what;
        int pins;
        bool card;
    } const cases[] = {
        {"two pins and a card", 2, true},
        {"a card and no pins", 0, true},
        {"two pins and no card", 2, false},
    };
    // Stored once for all cases. Closing a card must leave the conversation in the history, as the
    // second case opens the same one again.
    const AIConversation stored = storeAnsweredConversation();
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
        ConversationDesk* desk = delegate->conversations();
        // Stays null in the case without a card, which is why the check at the end accepts a null
        // pointer.
        QPointer<AnswerPinWindow> card;
        if (c.card) {
            desk->openConversation(stored.id);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return desk->readingCard(stored.id) != nullptr; }, TestSupport::kPatientWaitMs));
            card = desk->readingCard(stored.id);
            ASSERT_TRUE(card->isVisible());
        }
        QList<QPointer<PinWindow>> pins;
        for (int i = 0; i < c.pins; ++i) {
            // The pins start at x 10 and 110 and are 40 wide, so they do not cover each other.
            delegate->pinBoard().presentPin(image, CaptureCore::Rect(10 + 100 * i, 10, 40, 40));
            pins.append(delegate->pinBoard().pins().last());
        }

        // Triggers the menu's own action, found by its command and not by its label, so the test
        // holds in any language.
        delegate->statusMenuItem(AppDelegate::kClosePinsCommand)->trigger();
        EXPECT_TRUE(delegate->pinBoard().pins().isEmpty());
        // The board forgets its pins at once, but a window may be deleted later; gone or hidden
        // both count as closed.
        for (const QPointer<PinWindow>& pin : pins)
            EXPECT_TRUE(!pin || !pin->isVisible());
        EXPECT_EQ(desk->readingCard(stored.id), nullptr);
        EXPECT_TRUE(!card || !card->isVisible());
        // What closing the card queued for the store is finished before the next case starts a new
        // delegate on the same folder.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desk->storeQueue().isIdle(); }, TestSupport::kPatientWaitMs));
    }
}
