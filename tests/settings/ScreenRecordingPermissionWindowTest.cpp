/*
 * Drives the window that waits for the screenshot permission, with a Probe answering its
 * callbacks. While monitoring, the window checks the permission a limited number of times. A
 * change from denied to granted relaunches the program, or asks the user to do so if work is open;
 * running out of checks shows a hint instead. The other tests cover the reopen button, which stays
 * locked while the relaunch coroutine runs, and the texts for particular desktops.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "settings/ScreenRecordingPermissionWindow.h"
#include "shell/LocalizedText.h"

namespace {

// At 5 ms per check, 100 checks last about half a second and 3 checks about 15 ms.
constexpr double kIntervalSeconds = 0.005;

// A permission the test switches, and a relaunch it finishes or fails.
struct Probe {
    // The callbacks read these fields at each call, so a test can switch them under a running
    // window.
    bool granted = false;
    // Whether the window may relaunch by itself after a grant; false stands for work that is still
    // open.
    bool automatic = true;
    bool openSettings = false;
    int permissionChecks = 0;
    int reopens = 0;
    bool failReopen = false;

    // The callbacks keep a pointer to this Probe, so it must outlive the window. The checks
    // argument is the number of looks before monitoring gives up.
    std::unique_ptr<ScreenRecordingPermissionWindow> window(int checks, std::optional<QString> note = std::nullopt)
    {
        return std::make_unique<ScreenRecordingPermissionWindow>(
            [this] {
                ++permissionChecks;
                return granted;
            },
            [this] { return openSettings; }, [this] { return automatic; }, note, kIntervalSeconds, checks,
            [this]() -> QCoro::Task<> {
                // Counted before the possible throw, so a refused relaunch counts too.
                ++reopens;
                if (failReopen)
                    throw std::runtime_error("refused");
                // Makes the lambda a coroutine although it awaits nothing, so the exception above
                // ends up in the task instead of leaving the call itself.
                co_return;
            });
    }
};

// A timeout is not reported here; the assertions after the call show it.
void waitUntil(const std::function<bool()>& condition)
{
    QTest::qWaitFor(condition, TestSupport::kPatientWaitMs);
}

// The status once monitoring has used up its checks without a relaunch.
const QString kGaveUp = QStringLiteral("如果已经允许截图，点击“重新打开 Vantorel”即可继续。");

}  // namespace

TEST(ScreenRecordingPermissionWindowTest, WithNoChecksMonitoringGivesUpAtOnce)
{
    Probe probe;
    const auto window = probe.window(0, QStringLiteral("a note"));
    EXPECT_EQ(window->statusLabel()->text(), "a note");
    // Taken before monitoring starts, so that any check made while the window is built is not held
    // against it.
    const int checksAtOpening = probe.permissionChecks;
    window->startMonitoring();
    EXPECT_EQ(window->statusLabel()->text(), localizedText(kGaveUp));
    EXPECT_FALSE(window->isMonitoring());
    // Six intervals, time enough for a stray timer to show up as an extra check.
    QTest::qWait(30);
    EXPECT_EQ(probe.permissionChecks, checksAtOpening);
}

TEST(ScreenRecordingPermissionWindowTest, AGrantAfterADenialRelaunchesUnlessWorkIsOpen)
{
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "nothing open" : "a pin open");
        Probe probe;
        probe.automatic = automatic;
        const auto window = probe.window(100);
        window->startMonitoring();
        // About four intervals with the permission denied, so the window has seen a denial before
        // the grant. Without one it would not relaunch, as the next test shows.
        QTest::qWait(20);
        probe.granted = true;
        waitUntil([&] { return !window->isMonitoring(); });
        EXPECT_EQ(probe.reopens, automatic ? 1 : 0);
        if (!automatic) {
            EXPECT_EQ(window->statusLabel()->text(),
                localizedText("权限已开启。当前仍有工作内容，请先保存，再点击“重新打开 Vantorel”。"));
        }
    }
}

TEST(ScreenRecordingPermissionWindowTest, PermissionPresentFromTheStartNeverRelaunchesByItself)
{
    Probe probe;
    probe.granted = true;
    // All three checks find the permission granted. With no denial before them this is no change,
    // so monitoring runs out as usual.
    const auto window = probe.window(3);
    window->startMonitoring();
    waitUntil([&] { return !window->isMonitoring(); });
    EXPECT_EQ(probe.reopens, 0);
    EXPECT_EQ(window->statusLabel()->text(), localizedText(kGaveUp));
}

TEST(ScreenRecordingPermissionWindowTest, ReopeningRunsOnceAndAFailureMakesTheWindowUsableAgain)
{
    Probe probe;
    probe.failReopen = true;
    const auto window = probe.window(100);
    int dismissals = 0;
    window->onDismiss = [&] { ++dismissals; };
    window->show();
    window->startMonitoring();

    // Settings cannot be opened on this desktop: the status says what to do instead.
    window->settingsButton()->click();
    EXPECT_TRUE(window->statusLabel()->text().contains("X11"));

    probe.failReopen = false;
    // The second window counts in the same field, so it starts again from zero.
    probe.reopens = 0;
    // A relaunch that is still running: the second click does nothing.
    bool release = false;
    // The relaunch from Probe::window ends at once. This one stays pending until release is set
    // and then throws, which leaves time to look at the locked window.
    auto blocking = std::make_unique<ScreenRecordingPermissionWindow>([] { return false; }, [] { return false; },
        [] { return true; }, std::nullopt, kIntervalSeconds, 100,
        [&]() -> QCoro::Task<> {
            ++probe.reopens;
            while (!release) {
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
                co_await pause;
            }
            throw std::runtime_error("refused");
        });
    blocking->show();
    blocking->reopenButton()->click();
    blocking->reopenButton()->click();
    EXPECT_EQ(probe.reopens, 1);
    EXPECT_TRUE(blocking->isReopening());
    // A disabled button ignores click(), which is already enough to drop the second click above.
    EXPECT_FALSE(blocking->reopenButton()->isEnabled());
    EXPECT_EQ(blocking->statusLabel()->text(), localizedText("正在重新打开 Vantorel…"));
    // Not closable while reopening.
    blocking->close();
    EXPECT_TRUE(blocking->isVisible());
    // The relaunch now throws, and the window has to recover: the button comes back and the status
    // says that the program is still running.
    release = true;
    waitUntil([&] { return !blocking->isReopening(); });
    EXPECT_TRUE(blocking->reopenButton()->isEnabled());
    EXPECT_EQ(blocking->statusLabel()->text(),
        localizedText("未能重新打开，当前应用仍在运行。请重试，或从托盘菜单退出后再打开。"));

    // Closing stops the monitoring and tells the owner once.
    window->close();
    EXPECT_FALSE(window->isMonitoring());
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(dismissals, 1);
}

TEST(ScreenRecordingPermissionWindowTest, SaysWhatKWinWantsBeforeItServesScreenshots)
{
    Probe probe;
    // Monitoring is not started here, so the number of checks has no effect.
    const auto window = probe.window(1);
    window->describeKWinInstallation();
    EXPECT_EQ(window->headingLabel()->text(), localizedText(QStringLiteral("安装 Vantorel 后才能在 KDE Plasma 中截图")));
    // kbuildsycoca5 rebuilds KDE's cache of installed desktop files, a step the instructions have
    // to name.
    EXPECT_TRUE(window->bodyLabel()->text().contains(QStringLiteral("kbuildsycoca5")));
    // An X11 session is not what KDE needs, nor the portal's permission.
    EXPECT_FALSE(window->bodyLabel()->text().contains(QStringLiteral("X11")));
    EXPECT_FALSE(window->bodyLabel()->text().contains(QStringLiteral("flatpak")));
    EXPECT_TRUE(window->reopenButton()->isEnabled());
}

TEST(ScreenRecordingPermissionWindowTest, SaysWhatADesktopThatAsksWillAsk)
{
    Probe probe;
    const auto window = probe.window(1);
    // The heading before any describe call is the X11 one, so the checks below see a real change.
    EXPECT_EQ(window->headingLabel()->text(), localizedText(QStringLiteral("需要 X11 会话才能截图")));
    window->describeDesktopQuestion();
    EXPECT_EQ(window->headingLabel()->text(), localizedText(QStringLiteral("在桌面的询问中允许截图")));
    // The command removes the stored screenshot answer, after which the desktop can ask again.
    EXPECT_TRUE(
        window->bodyLabel()->text().contains(QStringLiteral("flatpak permission-remove screenshot screenshot ''")));
    EXPECT_FALSE(window->bodyLabel()->text().contains(QStringLiteral("X11")));
    // The status line and the buttons stay as they were.
    EXPECT_EQ(window->statusLabel()->text(), localizedText(QStringLiteral("系统可能要在重新打开后，才更新权限状态。")));
    EXPECT_TRUE(window->reopenButton()->isEnabled());
}
