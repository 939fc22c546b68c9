/*
 * Drives an update prompt window through its public calls and callbacks, with no real installer or
 * download behind it. Each test puts the window into a state with a show call, presses buttons or
 * closes it, then reads back texts, state and visibility. The onInstall callback receives the
 * offered item, and the tests answer it through showInstallResult where an outcome is needed. The
 * onDismiss counter shows that closing is reported once, whether it comes from the user, from
 * quitting or from the window itself.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include "settings/UpdatePromptWindow.h"
#include "shell/LocalizedText.h"

namespace {

// The tags in the notes are deliberate: a view that parsed them as markup would drop them from
// toPlainText(), and the comparison with the notes would fail.
UpdateFeedItem release()
{
    UpdateFeedItem item;
    item.version = "1.3.0";
    item.notes = "Faster captures.\n<b>not markup</b>";
    item.downloadPage = QUrl("https://vantorel.example/download/");
    return item;
}

// The close the user asks for through the window's close button.
bool userCloses(QWidget& window)
{
    // A QCloseEvent starts out accepted, so a false result means the window called ignore() on it.
    // The cast to QObject is needed because event() is protected in QWidget but public in QObject.
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Delivered directly: sending would clear the spontaneous mark.
    static_cast<QObject&>(window).event(&event);
    return event.isAccepted();
}

}  // namespace

TEST(UpdatePromptWindowTest, InstallingInPlaceWaitsForTheResult)
{
    UpdatePromptWindow window;
    QList<UpdateFeedItem> installs;
    int dismissals = 0;
    window.onInstall = [&](const UpdateFeedItem& item) { installs.append(item); };
    window.onDismiss = [&] { ++dismissals; };
    window.show();
    // The last argument chooses between installing in place (true) and opening a download page
    // (false), which changes both the button's text and what a click leads to.
    window.showAvailable(release(), "1.2.0", true);
    EXPECT_EQ(window.headingLabel()->text(), localizedText("Vantorel %@ 可用", {QString("1.3.0")}));
    EXPECT_EQ(window.detailLabel()->text(), localizedText("你当前使用的是 %@。", {QString("1.2.0")}));
    // Release notes are shown as plain text, never as markup.
    EXPECT_EQ(window.notesView()->toPlainText(), release().notes);
    EXPECT_EQ(window.installButton()->text(), localizedText("安装并重新打开"));

    window.installButton()->click();
    // The first click has already moved the window to installing, so this second one must not
    // reach onInstall; the list of installs stays at one entry.
    window.installButton()->click();
    EXPECT_EQ(installs.size(), 1);
    EXPECT_EQ(window.state(), UpdatePromptWindow::State::installing);
    // The window stays while the installation runs.
    EXPECT_FALSE(userCloses(window));
    EXPECT_TRUE(window.isVisible());

    // A failed result leads back to available with the button enabled, so the user can try again.
    // Nothing has been dismissed by then, so the close() below accounts for the single dismissal.
    window.showInstallResult(false, "failed");
    EXPECT_EQ(window.state(), UpdatePromptWindow::State::available);
    EXPECT_TRUE(window.installButton()->isEnabled());
    window.close();
    EXPECT_EQ(dismissals, 1);
}

TEST(UpdatePromptWindowTest, QuittingClosesTheWindowWhileInstalling)
{
    UpdatePromptWindow window;
    int dismissals = 0;
    // This callback never reports a result, which holds the window in the installing state until
    // the program quits.
    window.onInstall = [](const UpdateFeedItem&) {};
    window.onDismiss = [&] { ++dismissals; };
    window.show();
    window.showAvailable(release(), "1.2.0", true);
    window.installButton()->click();
    ASSERT_EQ(window.state(), UpdatePromptWindow::State::installing);
    // What quitting does to every window: a window that refused would keep the program running.
    QApplication::closeAllWindows();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(dismissals, 1);
}

TEST(UpdatePromptWindowTest, ADownloadPageOpensAndTheWindowCloses)
{
    UpdatePromptWindow window;
    int dismissals = 0;
    window.onDismiss = [&] { ++dismissals; };
    window.onInstall = [](const UpdateFeedItem&) {};
    window.show();
    window.showAvailable(release(), "1.2.0", false);
    EXPECT_EQ(window.installButton()->text(), localizedText("打开下载页面"));
    // Nothing calls showInstallResult here, yet the click alone ends in one dismissal: with a
    // download page there is no running installation to wait for.
    window.installButton()->click();
    EXPECT_EQ(dismissals, 1);

    // A page that cannot be opened keeps the window with the reason.
    UpdatePromptWindow failing;
    // The failure is reported from inside the click, before onInstall returns. The window must
    // take that result into account before it decides to close, otherwise the reason would vanish
    // with it.
    failing.onInstall = [&](const UpdateFeedItem&) { failing.showInstallResult(false, "no browser"); };
    failing.show();
    failing.showAvailable(release(), "1.2.0", false);
    failing.installButton()->click();
    EXPECT_TRUE(failing.isVisible());
    EXPECT_EQ(failing.detailLabel()->text(), "no browser");
}

TEST(UpdatePromptWindowTest, UpToDateAndFailureOfferOnlyTheCloseButton)
{
    UpdatePromptWindow window;
    window.showUpToDate("1.2.0");
    EXPECT_EQ(window.headingLabel()->text(), localizedText("Vantorel 已是最新版本。"));
    // The window was never shown, so isVisible() would be false for every child. isHidden() tells
    // whether the button itself was hidden.
    EXPECT_TRUE(window.installButton()->isHidden());
    window.showFailure("the feed was refused");
    EXPECT_EQ(window.headingLabel()->text(), localizedText("未能检查更新"));
    EXPECT_EQ(window.detailLabel()->text(), "the feed was refused");
    EXPECT_EQ(window.laterButton()->text(), localizedText("好"));
}
