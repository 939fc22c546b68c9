#include <memory>

#include <QDateTime>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "app/StatusBarController.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "usage/ProductUsageReporter.h"

namespace {

using Reply = ApplicationLifecycle::TerminateReply;
using namespace std::chrono_literals;

// A conversation coordinator stand-in whose save takes a set time (or never ends).
struct FakeConversations {
    bool pending = true;
    std::chrono::milliseconds saveTime = 200ms;
    bool hangs = false;
    int saves = 0;
    int finished = 0;
    CancellationToken stopHanging;

    AppDelegate::ConversationState state()
    {
        return {[this] { return pending; },
            [this]() -> QCoro::Task<> {
                ++saves;
                if (hangs) {
                    co_await sleepFor(3600, stopHanging);
                } else {
                    // A precise timer: a coarse one may move by 5 %, and a save meant to end
                    // after the bound could then end first.
                    QTimer timer;
                    timer.setSingleShot(true);
                    timer.setTimerType(Qt::PreciseTimer);
                    timer.start(saveTime);
                    auto timedOut = qCoro(&timer).waitForTimeout();
                    co_await timedOut;
                }
                ++finished;
            },
            {}};
    }
};

struct TerminationFixture : ::testing::Test {
    QTemporaryDir directory;
    UserDefaults defaults {directory.filePath("defaults.json")};
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QSignalSpy> terminated;
    FakeConversations conversations;

    void SetUp() override
    {
        delegate = AppComposition::build(delegateTestConfiguration(defaults));
        terminated = std::make_unique<QSignalSpy>(delegate.get(), &AppDelegate::terminated);
        delegate->performStartup();
        ASSERT_TRUE(delegate->statusBar());
    }

    void TearDown() override
    {
        // Ends a save that was left hanging.
        conversations.stopHanging.cancel();
        QTest::qWait(20);
    }

    bool waitForTermination(int timeoutMs = TestSupport::kPatientWaitMs)
    {
        return QTest::qWaitFor([&] { return terminated->count() > 0; }, timeoutMs);
    }
};

}  // namespace

TEST_F(TerminationFixture, QuitWithoutConversationsEndsOnceAndTearsDown)
{
    delegate->requestQuit();
    delegate->requestQuit();
    ASSERT_TRUE(waitForTermination());
    QTest::qWait(50);
    EXPECT_EQ(terminated->count(), 1);
    EXPECT_TRUE(delegate->lifecycle().terminationPrepared());
    EXPECT_TRUE(delegate->terminating());
    EXPECT_TRUE(delegate->statusBar()->isRemoved());
    delegate->requestQuit();
    delegate->lifecycle().terminate();
    QTest::qWait(50);
    EXPECT_EQ(terminated->count(), 1);
}

TEST_F(TerminationFixture, QuitSavesTheConversationStateFirst)
{
    delegate->setConversationState(conversations.state());
    delegate->requestQuit();
    delegate->requestQuit();
    EXPECT_EQ(conversations.saves, 1);
    EXPECT_TRUE(delegate->terminating());
    // A termination request while the quit saves is refused: the quit ends the program.
    EXPECT_EQ(delegate->lifecycle().applicationShouldTerminate(), Reply::cancel);
    delegate->lifecycle().terminate();
    EXPECT_EQ(terminated->count(), 0);
    ASSERT_TRUE(waitForTermination());
    EXPECT_EQ(conversations.finished, 1);
    EXPECT_EQ(conversations.saves, 1);
    QTest::qWait(50);
    EXPECT_EQ(terminated->count(), 1);
    EXPECT_TRUE(delegate->statusBar()->isRemoved());
}

TEST_F(TerminationFixture, ASystemRequestWithPendingWorkEndsAfterTheSave)
{
    delegate->setConversationState(conversations.state());
    delegate->lifecycle().terminate();
    EXPECT_EQ(terminated->count(), 0);
    EXPECT_TRUE(delegate->terminating());
    delegate->lifecycle().terminate();  // asked again while the answer is pending
    ASSERT_TRUE(waitForTermination());
    EXPECT_EQ(conversations.saves, 1);
    EXPECT_EQ(conversations.finished, 1);
    EXPECT_TRUE(delegate->lifecycle().terminationPrepared());
    QTest::qWait(50);
    EXPECT_EQ(terminated->count(), 1);
    // Once prepared, every request is answered at once.
    EXPECT_EQ(delegate->lifecycle().applicationShouldTerminate(), Reply::now);
}

TEST_F(TerminationFixture, ASystemRequestWithNothingPendingEndsAtOnce)
{
    conversations.pending = false;
    delegate->setConversationState(conversations.state());
    delegate->lifecycle().terminate();
    EXPECT_EQ(terminated->count(), 1);
    EXPECT_EQ(conversations.saves, 0);
    EXPECT_TRUE(delegate->lifecycle().terminationPrepared());
}

TEST_F(TerminationFixture, ASaveThatHangsDelaysQuittingOnlyByTheBound)
{
    conversations.hangs = true;
    delegate->setConversationState(conversations.state());
    QElapsedTimer timer;
    timer.start();
    delegate->requestQuit();
    ASSERT_TRUE(waitForTermination(int(AppDelegate::kTerminationSaveBound.count()) + 15'000));
    // Timers may fire up to 5 % early.
    EXPECT_GE(timer.elapsed(), AppDelegate::kTerminationSaveBound.count() * 9 / 10);
    EXPECT_EQ(conversations.finished, 0);
}

TEST_F(TerminationFixture, ALaterReplyIsBoundedToo)
{
    conversations.hangs = true;
    delegate->setConversationState(conversations.state());
    QElapsedTimer timer;
    timer.start();
    delegate->lifecycle().terminate();
    ASSERT_TRUE(waitForTermination(int(AppDelegate::kTerminationSaveBound.count()) + 15'000));
    // Timers may fire up to 5 % early.
    EXPECT_GE(timer.elapsed(), AppDelegate::kTerminationSaveBound.count() * 9 / 10);
    EXPECT_EQ(terminated->count(), 1);
}

TEST_F(TerminationFixture, TheSessionEndingSavesButDoesNotQuit)
{
    delegate->lifecycle().commitSessionData();
    EXPECT_EQ(conversations.saves, 0);

    delegate->setConversationState(conversations.state());
    conversations.pending = false;
    delegate->lifecycle().commitSessionData();
    EXPECT_EQ(conversations.saves, 0);

    conversations.pending = true;
    QElapsedTimer timer;
    timer.start();
    delegate->lifecycle().commitSessionData();
    EXPECT_EQ(conversations.finished, 1);
    EXPECT_GE(timer.elapsed(), 150);
    EXPECT_FALSE(delegate->terminating());
    EXPECT_EQ(terminated->count(), 0);
}

TEST_F(TerminationFixture, QuittingWithASaveThatOutlivesTheBoundEndsCleanly)
{
    // The save ends after the wait for it gave up; under AddressSanitizer any use of the
    // waiting frame by the save's continuation is reported.
    conversations.saveTime = AppDelegate::kTerminationSaveBound + 400ms;
    delegate->setConversationState(conversations.state());
    delegate->requestQuit();
    ASSERT_TRUE(waitForTermination(int(AppDelegate::kTerminationSaveBound.count()) + 15'000));
    EXPECT_EQ(conversations.finished, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return conversations.finished == 1; }, TestSupport::kPatientWaitMs));
    QTest::qWait(50);
    EXPECT_EQ(terminated->count(), 1);
}

TEST_F(TerminationFixture, TheSessionEndingMayStopWaitingBeforeASlowSave)
{
    conversations.saveTime = AppDelegate::kTerminationSaveBound + 400ms;
    delegate->setConversationState(conversations.state());
    // Quitting ends every event loop, the session's nested one included, long before the save.
    QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
    delegate->lifecycle().commitSessionData();
    // Had it waited for the save, the save would have finished by now.
    EXPECT_EQ(conversations.finished, 0);
    // The save and its bound run out after the frame that waited for them is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return conversations.finished == 1; }, TestSupport::kPatientWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(terminated->count(), 0);
}

TEST_F(TerminationFixture, TeardownRemovesTheStatusItemOnce)
{
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(delegate->terminating());
    EXPECT_TRUE(delegate->statusBar()->isRemoved());
    // Reopening after the teardown changes nothing.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_FALSE(delegate->statusBar()->isRevealScheduled());
}

TEST_F(TerminationFixture, ReopenPopsUpTheStatusMenu)
{
    // Without a display the hot keys do not register, so start-up opened the settings window,
    // which a reopen would bring back instead; with nothing open the menu pops up.
    if (ShortcutSettingsWindow* settings = delegate->shortcutSettingsWindow())
        settings->close();
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate->statusBar()->isRevealScheduled());
}
