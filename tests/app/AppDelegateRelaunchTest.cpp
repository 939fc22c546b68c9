#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "AppDelegateTestSupport.h"
#include "TaskResult.h"
#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "platform/PlatformError.h"
#include "platform/PlatformServices.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryHotKeyBackend.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"
#include "usage/ProductUsageReporter.h"

namespace {

// Each test sets the switches it needs and then calls start(). m_installed and m_realConversations
// are read while the delegate is built, so they must be set before that call. m_launchFails and
// m_permitted are read when the callbacks run, so a change after start() still counts.
class AppDelegateRelaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An installed application to relaunch: <prefix>/bin/vantorel with <prefix>/share/vantorel/.
        QDir prefix(m_folder.path());
        prefix.mkpath("bin");
        prefix.mkpath("share/vantorel");
        m_executable = prefix.filePath("bin/vantorel");
        QFile file(m_executable);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.close();
        // The bit is added to the permissions the new file already has, so it stays readable and
        // writable for its owner.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    // Builds and launches a delegate with the fixture's executable as the first argument and the
    // given ones after it. The caller owns the result and holds it in a local, so it is destroyed
    // before the fixture members that its callbacks reach through this.
    std::unique_ptr<AppDelegate> start(QStringList arguments = {}, std::function<bool()> claim = {})
    {
        AppDelegate::Configuration configuration = delegateTestConfiguration(
            m_defaults, QStringList {m_executable} + arguments);
        useHotKeys(configuration, m_store, m_backend);
        configuration.systemTrayAvailable = [] { return true; };
        configuration.capturePermitted = [this] { return m_permitted; };
        configuration.claimInstance = std::move(claim);
        configuration.showsFirstLaunchGuideOnLaunch = m_installed;
        // Returns at once, so a test can name a parent process that does not exist.
        configuration.waitForParentExit = [](double, CancellationToken) -> QCoro::Task<> { co_return; };
        // The number 4242 stands for this process and comes back in the recorded
        // "--vantorel-relaunch-parent 4242"; 4343 is the replacement's. The attempt is recorded
        // before the failure is thrown, so a failed launch leaves its entry in the list too.
        configuration.relauncher = std::make_unique<AppRelauncher>(
            m_executable, 4242, configuration.arguments, [this](QString, QStringList arguments) -> QCoro::Task<qint32> {
                m_events.append("launch " + arguments.join(' '));
                if (m_launchFails)
                    throw std::runtime_error("could not start");
                co_return 4343;
            });
        if (m_realConversations)
            configuration.conversationDirectory = m_folder.filePath("history");
        auto delegate = AppComposition::build(std::move(configuration));
        if (!m_realConversations) {
            delegate->setConversationState(AppDelegate::ConversationState {[] { return true; },
                [this]() -> QCoro::Task<> {
                    m_events.append("save");
                    co_return;
                },
                [this] { m_events.append("saving resumes"); }});
        }
        delegate->lifecycle().applicationDidFinishLaunching();
        // Gives work queued during the launch one pass through the event loop before the test
        // looks at the delegate.
        QCoreApplication::processEvents();
        return delegate;
    }

    // The order of these members matters: the defaults file lies in the folder and the shortcut
    // store uses the defaults, so each is declared after what it needs.
    QTemporaryDir m_folder;
    QString m_executable;
    UserDefaults m_defaults {m_folder.filePath("defaults.json")};
    ShortcutSettingsStore m_store {m_defaults, QStringLiteral("keyboardShortcuts.v1")};
    InMemoryHotKeyBackend m_backend;
    QStringList m_events;
    bool m_launchFails = false;
    bool m_permitted = false;
    bool m_installed = false;
    // The delegate builds its own conversation coordinator in the folder, instead of the
    // stand-in state that records the save.
    bool m_realConversations = false;
};

}  // namespace

// The replacement starts first; only once it runs does this instance stop and save, so that
// nothing changed during the save is lost. A relaunch that fails has saved nothing.
TEST_F(AppDelegateRelaunchTest, ARelaunchStartsTheReplacementThenSavesAndQuits)
{
    // One expected outcome per row: the events in order, and whether the program ends.
    struct Case {
        const char* what;
        bool launchFails;
        QStringList events;
        bool terminated;
    };
    const Case cases[] = {
        {"the replacement starts", false, {"launch --vantorel-relaunch-parent 4242", "save"}, true},
        {"the replacement fails to start", true, {"launch --vantorel-relaunch-parent 4242"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rows share one fixture, so the entries of the first would otherwise be compared
        // with the second row's list.
        m_events.clear();
        m_launchFails = c.launchFails;
        const auto delegate = start();
        QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
        if (c.launchFails)
            EXPECT_THROW(
                taskResult(ApplicationLifecycle::relaunchAndQuit(&delegate->lifecycle(), false)), std::runtime_error);
        else
            taskResult(ApplicationLifecycle::relaunchAndQuit(&delegate->lifecycle(), false));
        EXPECT_EQ(m_events, c.events);
        EXPECT_EQ(delegate->lifecycle().terminationPrepared(), c.terminated);
        EXPECT_EQ(delegate->terminating(), c.terminated);
        EXPECT_EQ(terminated.count(), c.terminated ? 1 : 0);
    }
}

TEST_F(AppDelegateRelaunchTest, AFailedRelaunchLeavesTheApplicationRunning)
{
    m_launchFails = true;
    m_realConversations = true;
    const auto delegate = start();
    // The real coordinator may appear only after start() has returned, so its arrival is waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    EXPECT_THROW(taskResult(ApplicationLifecycle::relaunchAndQuit(&delegate->lifecycle(), false)), std::runtime_error);
    // No recording save is installed with real conversations, so this list shows only the launch
    // attempt; the flags below tell that no shutdown was left half done.
    EXPECT_EQ(m_events, (QStringList {"launch --vantorel-relaunch-parent 4242"}));
    EXPECT_FALSE(delegate->terminating());
    EXPECT_FALSE(delegate->preparingRelaunch());
    EXPECT_FALSE(delegate->lifecycle().terminationPrepared());
    EXPECT_EQ(terminated.count(), 0);
    ASSERT_TRUE(delegate->conversations());
    // Quitting still works afterwards.
    delegate->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminated.count() == 1; }, TestSupport::kPatientWaitMs));
}

// The save before the relaunch must not leave the coordinator shutting down once the relaunch
// fails, or the cards' places are no longer kept or forgotten as they move and close.
TEST_F(AppDelegateRelaunchTest, AFailedRelaunchLeavesTheConversationsWorking)
{
    m_launchFails = true;
    m_realConversations = true;
    const auto delegate = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->conversations() != nullptr; }, TestSupport::kPatientWaitMs));
    // Taken before the attempt as well, so the same check afterwards shows the effect of the
    // failed relaunch alone.
    EXPECT_FALSE(delegate->conversations()->isPreparingForTermination());
    EXPECT_THROW(taskResult(ApplicationLifecycle::relaunchAndQuit(&delegate->lifecycle(), false)), std::runtime_error);
    ASSERT_TRUE(delegate->conversations());
    EXPECT_FALSE(delegate->conversations()->isPreparingForTermination());
}

TEST_F(AppDelegateRelaunchTest, ANewInterfaceLanguageOffersARelaunchInThatLanguage)
{
    const auto delegate = start();
    QStringList offers;
    QPointer<QMessageBox> shown;
    // Shows the alert without blocking, so the test can go on and press its button. The QPointer
    // turns null if the alert is deleted, which the later assertion would catch.
    delegate->setShowAlert([&](QMessageBox& alert) {
        offers.append(alert.text());
        shown = &alert;
        alert.show();
    });
    delegate->showShortcutSettings();
    ShortcutSettingsWindow* window = delegate->shortcutSettingsWindow();
    ASSERT_NE(window, nullptr);
    // Picks a language that differs from the running one on any machine: French when the tests run
    // in German, German otherwise.
    const AppLanguage other = launchInterfaceLanguage() == AppLanguage::german ? AppLanguage::french
                                                                               : AppLanguage::german;
    window->changeInterfaceLanguage(int(AppLanguages::allCases().indexOf(other)));
    ASSERT_EQ(offers.size(), 1);
    // The offer is worded in the newly chosen language, not in the one the program still runs in.
    EXPECT_EQ(offers.first(), localizedText("重新打开 Vantorel 以应用界面语言。", other));
    // A second change while the offer is on screen shows no second one.
    window->applyInterfaceLanguage();
    EXPECT_EQ(offers.size(), 1);

    // "重新打开并应用" saves, starts the replacement and quits.
    ASSERT_TRUE(shown);
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    shown->buttons().first()->click();
    QTRY_COMPARE(terminated.count(), 1);
    EXPECT_EQ(m_events, (QStringList {"launch --vantorel-relaunch-parent 4242", "save"}));
}

TEST_F(AppDelegateRelaunchTest, AFailedLanguageRelaunchIsShownOnTheSettingsWindow)
{
    m_launchFails = true;
    const auto delegate = start();
    QStringList alerts;
    delegate->setShowAlert([&](QMessageBox& alert) {
        alerts.append(alert.text());
        alert.show();
    });
    delegate->showShortcutSettings();
    // Calls the relaunch directly, without going through the offer.
    delegate->relaunchForInterfaceLanguage(delegate->shortcutSettingsWindow());
    QTRY_COMPARE(alerts.size(), 1);
    // The text of the exception thrown by the launch reaches the alert unchanged.
    EXPECT_EQ(alerts.first(), "could not start");
    EXPECT_FALSE(delegate->terminating());
    EXPECT_FALSE(delegate->preparingRelaunch());
    // A window closed in the meantime hears of nothing.
    delegate->shortcutSettingsWindow()->close();
    delegate->relaunchForInterfaceLanguage(delegate->shortcutSettingsWindow());
    // Lets the event loop run long enough for a second alert to turn up, as there is no signal to
    // wait for when nothing is expected.
    QTest::qWait(20);
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(AppDelegateRelaunchTest, ARefusedCaptureOpensThePermissionWindowWhichRelaunchesWhenAllowed)
{
    const auto delegate = start();
    delegate->capture().showCaptureFailure(std::make_exception_ptr(PlatformError(
        PlatformError::kScreenCaptureDomain, PlatformError::kScreenCaptureNotPermitted, "not permitted")));
    ScreenRecordingPermissionWindow* window = delegate->permissionWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isMonitoring());
    EXPECT_TRUE(delegate->canReopenWithoutLoss());
    // While it reopens, quitting is refused; the relaunch ends the program itself.
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    // Granted before the window is told of the return, since the permission callback reads the
    // flag at the moment it is asked.
    m_permitted = true;
    window->returnedToApp();
    QTRY_COMPARE(terminated.count(), 1);
    EXPECT_EQ(m_events, (QStringList {"launch --vantorel-relaunch-parent 4242", "save"}));
}

TEST_F(AppDelegateRelaunchTest, APermissionRelaunchDuringOnboardingResumesTheGuide)
{
    m_installed = true;
    const auto delegate = start();
    // The guide has to be open before the capture is refused, because the resume argument is
    // expected only from a relaunch during onboarding.
    ASSERT_TRUE(QTest::qWaitFor(
        [&delegate] { return delegate->onboarding().firstLaunchGuide() != nullptr; }, TestSupport::kPatientWaitMs));
    delegate->capture().showCaptureFailure(std::make_exception_ptr(PlatformError(
        PlatformError::kScreenCaptureDomain, PlatformError::kScreenCaptureNotPermitted, "not permitted")));
    ScreenRecordingPermissionWindow* window = delegate->permissionWindow();
    ASSERT_NE(window, nullptr);
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    m_permitted = true;
    window->returnedToApp();
    QTRY_COMPARE(terminated.count(), 1);
    // Stops here on a wrong count, so the two indexed reads below stay within the list.
    ASSERT_EQ(m_events.size(), 2);
    EXPECT_TRUE(m_events[0].contains("--vantorel-resume-guide")) << m_events[0].toStdString();
    EXPECT_EQ(m_events[1], "save");
}

// The claim callback refuses the session, and start() still returns a delegate, but one already
// prepared for termination and without a status bar. The counter shows that the claim is made once
// and not repeated after the refusal.
TEST_F(AppDelegateRelaunchTest, AReplacementThatFindsTheSessionTakenQuitsWithoutStartingUp)
{
    int claims = 0;
    const auto delegate = start({"--vantorel-relaunch-parent", "4141"}, [&] {
        ++claims;
        return false;
    });
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(delegate->lifecycle().terminationPrepared());
    EXPECT_EQ(delegate->statusBar(), nullptr);
}
