/*
 * Drives the about window in its three modes, which follow from the store id in the metadata and
 * the updater passed in. In updater mode the tests change the fields of a FakeAppUpdater and emit
 * updaterChanged. In the other two modes a PendingOpen supplies the opening coroutine, which stays
 * suspended until released is set, so a test can look at the window while a page is opening and
 * then wait for isOpening to turn false.
 */
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "FakeAppUpdater.h"
#include "TestSupport.h"
#include "platform/BuildInfo.h"
#include "settings/AboutWindow.h"
#include "shell/LocalizedText.h"

namespace {

AboutMetadata metadata(const QString& storeID = {})
{
    return AboutMetadata::fromInfoDictionary({{"CFBundleName", "Vantorel"}, {"CFBundleShortVersionString", "1.4.0"},
        {"CFBundleVersion", "12"}, {"AppStoreID", storeID}});
}

// An opening the test finishes itself.
struct PendingOpen {
    // One entry per opening that really started, so its size shows whether a second click got
    // through.
    QList<AboutWindow::StoreDestination> requested;
    bool fail = false;
    bool released = false;

    // The coroutine reaches this object through the lambda's capture, so the PendingOpen must
    // outlive an opening that is still running. The tests declare it before the window, which is
    // therefore destroyed first.
    AboutWindow::OpenStoreAction action()
    {
        return [this](AboutWindow::StoreDestination destination) -> QCoro::Task<> {
            requested.append(destination);
            // Looks again every 5 ms and gives the event loop the time between, so the test body
            // goes on meanwhile. With released set beforehand the loop is skipped.
            while (!released) {
                QTimer timer;
                timer.start(5);
                co_await timer;
            }
            if (fail)
                throw std::runtime_error("no handler");
        };
    }
};

// The result of the wait is dropped: after a timeout the assertions behind the call fail instead.
void waitUntil(const std::function<bool()>& condition)
{
    QTest::qWaitFor(condition, TestSupport::kPatientWaitMs);
}

}  // namespace

TEST(AboutWindowTest, TheModeFollowsTheUpdaterAndTheStoreId)
{
    FakeAppUpdater updater;
    struct Case {
        const char* name;
        QString storeID;
        AppUpdating* updater;
        AboutWindow::Mode mode;
        const char* description;
        const char* button;
    };
    // The last case has both a store id and an updater, so it shows that the store id takes
    // precedence.
    const Case cases[] = {
        {"updater", {}, &updater, AboutWindow::Mode::updater,
            "检查、下载并安装 Vantorel 更新。\n自动更新偏好可在设置中更改。", "检查更新…"},
        {"website", {}, nullptr, AboutWindow::Mode::website, "Vantorel 通过官网发布。\n请前往官网查看发布与下载信息。",
            "查看官网发布信息"},
        {"store drops the updater", "123", &updater, AboutWindow::Mode::store,
            "更新由应用商店提供。\n可在商店中查看和安装可用更新。", "在应用商店检查更新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AboutWindow window(metadata(c.storeID), c.updater);
        EXPECT_EQ(window.mode(), c.mode);
        EXPECT_EQ(window.windowTitle(), localizedText("关于 %@", {QString("Vantorel")}));
        EXPECT_EQ(window.versionLabel()->text(), localizedText("版本 %@ (%@)", {QString("1.4.0"), QString("12")}));
        EXPECT_EQ(window.descriptionLabel()->text(), localizedText(c.description));
        EXPECT_EQ(window.button()->text(), localizedText(c.button));
    }
}

TEST(AboutWindowTest, UpdaterModeChecksOnEveryClickAndShowsTheServiceState)
{
    FakeAppUpdater updater;
    AboutWindow window(metadata(), &updater);
    EXPECT_TRUE(window.button()->isEnabled());
    EXPECT_EQ(window.statusLabel()->text(), "");
    window.openStoreClicked();
    window.openStoreClicked();
    // A check does not block the next one, unlike the page openings tested below.
    EXPECT_EQ(updater.checkCount, 2);

    updater.driver = false;
    emit updater.updaterChanged();
    EXPECT_FALSE(window.button()->isEnabled());
    EXPECT_EQ(window.statusLabel()->text(), AppUpdating::noUpdateText());
    EXPECT_TRUE(window.statusLabel()->text().contains(BuildInfo::websiteURL().host()));
    // Calls the slot directly, past the disabled button: the count staying at 2 shows that the
    // slot itself refuses.
    window.openStoreClicked();
    EXPECT_EQ(updater.checkCount, 2);

    // The driver is still absent, so the failure text takes precedence over the no-update text.
    updater.failed = true;
    emit updater.updaterChanged();
    EXPECT_EQ(window.statusLabel()->text(), AppUpdating::failedToStartText());
}

TEST(AboutWindowTest, WebsiteModeOpensOnceAtATimeAndReportsTheOutcome)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "fails" : "opens");
        PendingOpen open;
        open.fail = fail;
        AboutWindow window(metadata(), nullptr, open.action());
        window.openStoreClicked();
        EXPECT_TRUE(window.isOpening());
        EXPECT_FALSE(window.button()->isEnabled());
        EXPECT_EQ(window.statusLabel()->text(), localizedText("正在打开 Vantorel 官网…"));
        window.openStoreClicked();
        // The second call came while the first opening was pending and was ignored. A failed size
        // check must stop the test, because first() needs an entry.
        ASSERT_EQ(open.requested.size(), 1);
        EXPECT_EQ(open.requested.first().kind, AboutWindow::StoreDestination::Kind::website);
        EXPECT_EQ(open.requested.first().url.host(), BuildInfo::websiteURL().host());

        // The coroutine sees this at its next look and then returns or throws, depending on fail.
        open.released = true;
        waitUntil([&] { return !window.isOpening(); });
        EXPECT_TRUE(window.button()->isEnabled());
        EXPECT_EQ(window.statusLabel()->text(),
            fail ? localizedText("未能打开官网，请重试或在浏览器访问 %@。", {BuildInfo::websiteURL().host()})
                 : localizedText("已打开官网。下载开放状态以官网为准。"));
    }
}

TEST(AboutWindowTest, StoreModeOpensTheProductPage)
{
    PendingOpen open;
    open.released = true;
    AboutWindow window(metadata("123"), nullptr, open.action());
    window.openStoreClicked();
    waitUntil([&] { return !window.isOpening(); });
    ASSERT_EQ(open.requested.size(), 1);
    // Store id 123 from the metadata becomes the id123 at the end of the product address.
    EXPECT_EQ(open.requested.first(),
        (AboutWindow::StoreDestination {
            AboutWindow::StoreDestination::Kind::product, QUrl("https://apps.apple.com/app/id123")}));
    EXPECT_EQ(window.statusLabel()->text(), localizedText("请在应用商店中查看是否有可用更新。"));
}

TEST(AboutWindowTest, ClosingWhileAPageOpensWritesNoStatusAndCallsOnDismissOnce)
{
    PendingOpen open;
    AboutWindow window(metadata(), nullptr, open.action());
    int dismissals = 0;
    window.onDismiss = [&] { ++dismissals; };
    window.show();
    window.openStoreClicked();
    window.close();
    window.close();
    EXPECT_EQ(dismissals, 1);
    // The opening outlives the close and ends normally, yet the status keeps its old text while
    // the button is enabled again.
    open.released = true;
    waitUntil([&] { return !window.isOpening(); });
    EXPECT_EQ(window.statusLabel()->text(), localizedText("正在打开 Vantorel 官网…"));
    EXPECT_TRUE(window.button()->isEnabled());
}
