/*
 * Launches, quits and reopens an AppDelegate built on in-memory services, and checks whether it
 * started up, terminated, or did neither. A test gets its delegate from makeDelegate, attaches its
 * signal spies and then calls applicationDidFinishLaunching, because a spy misses what was emitted
 * before it existed. With the relaunch-parent arguments the launch is a replacement and first
 * awaits one of the three coroutines below, in which the parent has exited, stays or cannot be
 * confirmed. Results are read from the lifecycle, the status bar, the usage counters and the log
 * lines gathered by a Qt message handler installed for the length of a test.
 */
#include <stdexcept>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/AppComposition.h"
#include "app/AppDelegate.h"
#include "app/StatusBarController.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "usage/ProductUsageReporter.h"

namespace {

// At namespace scope because a Qt message handler is a plain function pointer and cannot carry a
// reference to the fixture. SetUp empties it, so tests can compare the whole list.
QStringList s_lifecycleMessages;

// Forwards nothing to the handler it replaces, so messages of other categories are dropped while a
// test runs.
void captureLifecycle(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Wrapping the category in a QByteArray makes == compare the text; two char pointers would
    // compare addresses.
    if (QByteArray(context.category) == "com.vantorel.app.lifecycle")
        s_lifecycleMessages.append(message);
}

// Ends without suspending, so a replacement awaiting it carries on inside
// applicationDidFinishLaunching and its status bar exists when that call returns.
QCoro::Task<> parentHasExited(double, CancellationToken)
{
    co_return;
}

// Stays suspended for the timeout it is given, which leaves the launch pending long enough for a
// test to quit in the middle of it.
QCoro::Task<> parentStaysRunning(double timeoutSeconds, CancellationToken token)
{
    co_await sleepFor(timeoutSeconds, token);
    throw std::runtime_error("the parent did not exit");
}

QCoro::Task<> parentCannotBeConfirmed(double, CancellationToken)
{
    throw std::runtime_error("unrelated parent");
    // Never reached, but a co_ keyword is what makes this function a coroutine. Without it the
    // exception would leave the call itself instead of being kept in the task and rethrown where
    // the task is awaited.
    co_return;
}

class AppDelegateTest : public ::testing::Test {
protected:
    // The delegate keeps a pointer to the fixture's defaults, so it must go before the fixture
    // does; a local in the test body satisfies that. Passing {} for `wait` leaves the delegate
    // with no wait to run.
    std::unique_ptr<AppDelegate> makeDelegate(
        QStringList arguments, AppDelegate::ParentExitWait wait = parentHasExited, bool installed = false)
    {
        AppDelegate::Configuration configuration;
        configuration.launchStartedAt = 12.5;
        configuration.defaults = &defaults;
        configuration.showsFirstLaunchGuideOnLaunch = installed;
        configuration.usageReporter = std::make_unique<ProductUsageReporter>(
            defaults, [] { return QDateTime::currentDateTimeUtc(); }, QUrl("https://api.example.test/v1/product-usage"),
            "1.0.0", true);
        // The in-memory backends: every hot key registers, nothing reaches the desktop.
        configuration.platform = PlatformServices::inMemory();
        // The program path takes the place of argv[0], so tests pass just the options after it.
        configuration.arguments = QStringList {"/usr/bin/vantorel"} + arguments;
        configuration.waitForParentExit = std::move(wait);
        return AppComposition::build(std::move(configuration));
    }

    // Reads the newest pending snapshot. No snapshot at all gives 0, as does one without a
    // "launch" counter.
    static qint64 launches(const AppDelegate& delegate)
    {
        const auto pending = delegate.usageReporter().pendingSnapshots();
        return pending.isEmpty() ? 0 : pending.last().counters.value("launch");
    }

    void SetUp() override
    {
        s_lifecycleMessages.clear();
        m_previousHandler = qInstallMessageHandler(captureLifecycle);
    }
    // Runs after a failed assertion too. The test's local delegate is already destroyed by then,
    // so what it logs on its way out still goes to captureLifecycle.
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    UserDefaults defaults {QString()};
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(AppDelegateTest, AnOrdinaryLaunchStartsUpAtOnceAndOnlyOnce)
{
    auto delegate = makeDelegate({});
    QSignalSpy began(delegate.get(), &AppDelegate::startupBegan);
    EXPECT_DOUBLE_EQ(delegate->launchStartedAt(), 12.5);
    EXPECT_FALSE(delegate->lifecycle().isReplacement());
    delegate->lifecycle().applicationDidFinishLaunching();
    EXPECT_EQ(s_lifecycleMessages, QStringList {"Launch received; replacement=false"});
    EXPECT_EQ(began.count(), 1);
    ASSERT_NE(delegate->statusBar(), nullptr);
    EXPECT_EQ(launches(*delegate), 1);
    EXPECT_FALSE(delegate->lifecycle().hasStartupTask());
    // An ordinary launch does not pop the menu up.
    EXPECT_FALSE(delegate->statusBar()->isRevealScheduled());

    // A repeated start-up must neither announce itself nor count a second launch.
    delegate->performStartup();
    EXPECT_EQ(began.count(), 1);
    EXPECT_EQ(launches(*delegate), 1);
}

TEST_F(AppDelegateTest, AReplacementWhoseWaitFailsQuitsWithoutStartingUp)
{
    auto delegate = makeDelegate({"--vantorel-relaunch-parent", "4242"}, parentCannotBeConfirmed);
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    QSignalSpy began(delegate.get(), &AppDelegate::startupBegan);
    delegate->lifecycle().applicationDidFinishLaunching();
    EXPECT_EQ(s_lifecycleMessages, QStringList {"Launch received; replacement=true"});
    // No event loop has run since the launch: the awaited task had already failed, so the
    // termination is complete when the call returns.
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_TRUE(delegate->lifecycle().terminationPrepared());
    EXPECT_FALSE(delegate->lifecycle().hasStartupTask());
    EXPECT_EQ(began.count(), 0);
    EXPECT_EQ(delegate->statusBar(), nullptr);
    EXPECT_EQ(launches(*delegate), 0);

    // Without a wait to run, a replacement quits the same way.
    auto unwired = makeDelegate({"--vantorel-relaunch-parent", "4242"}, {});
    QSignalSpy unwiredTerminated(unwired.get(), &AppDelegate::terminated);
    unwired->lifecycle().applicationDidFinishLaunching();
    EXPECT_EQ(unwiredTerminated.count(), 1);
    EXPECT_EQ(unwired->statusBar(), nullptr);
}

TEST_F(AppDelegateTest, AReplacementShowsItsMenuUnlessTheGuideIsDueOrResumed)
{
    // The two onboarding values are QVariants so that a row can leave a key unset (an invalid
    // variant) or store something other than a bool. In the last row completed is the string
    // "true" and dismissed is false; no reveal is expected, so the string must not pass for a
    // finished guide.
    struct Case {
        const char* name;
        bool installed;
        bool resumeGuide;
        QVariant completed;
        QVariant dismissed;
        bool reveals;
    };
    const Case cases[] = {
        {"outside an installation", false, false, {}, {}, true},
        {"resuming the guide", false, true, {}, {}, false},
        {"installed, onboarding pending", true, false, {}, {}, false},
        {"installed, onboarding completed", true, false, true, {}, true},
        {"installed, onboarding dismissed", true, false, {}, true, true},
        {"installed, completed not a bool", true, false, QString("true"), false, false},
    };
    for (const Case& c : cases) {
        // The rows share one set of defaults. If the completed flag of the fourth row stayed, the
        // fifth would reveal its menu even if the dismissed flag were ignored.
        defaults.remove(AppDelegate::kOnboardingCompletedKey);
        defaults.remove(AppDelegate::kOnboardingDismissedKey);
        // A guide shown by an earlier case leaves onboarding in progress.
        defaults.remove(QStringLiteral("vantorel.onboarding.inProgress.v1"));
        if (c.completed.isValid())
            defaults.setObject(AppDelegate::kOnboardingCompletedKey, c.completed);
        if (c.dismissed.isValid())
            defaults.setObject(AppDelegate::kOnboardingDismissedKey, c.dismissed);
        QStringList arguments {"--vantorel-relaunch-parent", "4242"};
        if (c.resumeGuide)
            arguments.append("--vantorel-resume-guide");
        auto delegate = makeDelegate(arguments, parentHasExited, c.installed);
        EXPECT_EQ(delegate->showsFirstLaunchGuideOnLaunch(), c.installed);
        delegate->lifecycle().applicationDidFinishLaunching();
        ASSERT_NE(delegate->statusBar(), nullptr) << c.name;
        EXPECT_FALSE(delegate->terminating()) << c.name;
        // A first launch reads the history (off this thread) before it decides on the guide.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !delegate->lifecycle().hasStartupTask(); }, TestSupport::kPatientWaitMs))
            << c.name;
        EXPECT_EQ(delegate->statusBar()->isRevealScheduled(), c.reveals) << c.name;
    }
}

TEST_F(AppDelegateTest, QuittingDuringTheRelaunchWaitEndsItWithoutStartingUp)
{
    auto delegate = makeDelegate({"--vantorel-relaunch-parent", "4242"}, parentStaysRunning);
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    QSignalSpy began(delegate.get(), &AppDelegate::startupBegan);
    delegate->lifecycle().applicationDidFinishLaunching();
    // The launch has returned while the wait is suspended, so the task is still held and nothing
    // has been decided.
    EXPECT_TRUE(delegate->lifecycle().hasStartupTask());
    EXPECT_EQ(terminated.count(), 0);

    delegate->requestQuit();
    // Asking twice covers a second quit that arrives while the first is under way.
    delegate->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated.count() > 0; }, TestSupport::kPatientWaitMs));
    // Keeps the event loop going a little after the first signal, so that a second one would have
    // time to show up in the count.
    QTest::qWait(20);
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_EQ(began.count(), 0);
    EXPECT_TRUE(delegate->terminating());
    EXPECT_TRUE(delegate->lifecycle().terminationPrepared());
    EXPECT_EQ(delegate->statusBar(), nullptr);
}

TEST_F(AppDelegateTest, QuitTerminatesOnceAndRemovesTheStatusItem)
{
    auto delegate = makeDelegate({});
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    delegate->lifecycle().applicationDidFinishLaunching();
    // Read again after termination, so the controller has to outlive the removal of its status
    // item.
    StatusBarController* statusBar = delegate->statusBar();
    ASSERT_NE(statusBar, nullptr);

    delegate->requestQuit();
    delegate->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated.count() > 0; }, TestSupport::kPatientWaitMs));
    QTest::qWait(20);
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_TRUE(statusBar->isRemoved());
    // A later termination request after the end changes nothing.
    delegate->lifecycle().terminate();
    delegate->requestQuit();
    QTest::qWait(20);
    EXPECT_EQ(terminated.count(), 1);
}

TEST_F(AppDelegateTest, AReopenPopsTheStatusMenuUp)
{
    auto delegate = makeDelegate({});
    delegate->lifecycle().applicationDidFinishLaunching();
    // Without a display the hot keys do not register, so start-up opened the settings window,
    // which a reopen would bring back instead; with nothing open the menu pops up.
    if (ShortcutSettingsWindow* settings = delegate->shortcutSettingsWindow())
        settings->close();
    // The false result does not mean that nothing was done: the same call has scheduled the menu.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate->statusBar()->isRevealScheduled());
}

}  // namespace
