/*
 * Checks the usage statistics window against a real ProductUsageReporter whose requests end at a
 * stub server. Clicks change the window and the reporter at once, while the deletion request
 * arrives later, so the tests compare the look directly and wait only for the request. The look is
 * the checkbox, the erase button's state and the status line taken together.
 */
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "UsageStubServer.h"
#include "platform/UserDefaults.h"
#include "shell/LocalizedText.h"
#include "usage-window/ProductUsagePrivacyWindow.h"
#include "usage/ProductUsageReporter.h"

namespace {

constexpr int kWaitMs = 5'000;

// A window over a reporter that talks to the loopback stub.
class ProductUsagePrivacyWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the reporter is made, which is given the server's address.
        ASSERT_TRUE(server.listen());
        reporter = std::make_unique<ProductUsageReporter>(
            defaults, [] { return QDateTime(QDate(2025, 3, 14), QTime(12, 0), QTimeZone::utc()); }, server.url(),
            QStringLiteral("1.2.3"), false);
    }

    struct Look {
        bool checked;
        bool eraseEnabled;
        QString status;
    };

    static Look lookOf(const ProductUsagePrivacyWindow& window)
    {
        return {window.toggle()->isChecked(), window.eraseButton()->isEnabled(), window.status()->text()};
    }

    static Look onLook()
    {
        // The Chinese text is the key for localizedText(), so the expectation follows whatever
        // language the tests run in.
        return {true, true, localizedText(QStringLiteral("关闭会清除本机待发送数据，并请求删除已上传统计。"))};
    }

    static Look offLook()
    {
        return {false, false, localizedText(QStringLiteral("使用统计已关闭。重新开启后不会补报关闭期间的使用记录。"))};
    }

    static void expectLook(const ProductUsagePrivacyWindow& window, const Look& expected)
    {
        // EXPECT rather than ASSERT, so that one run reports every part of the look that differs.
        const Look look = lookOf(window);
        EXPECT_EQ(look.checked, expected.checked);
        EXPECT_EQ(look.eraseEnabled, expected.eraseEnabled);
        EXPECT_EQ(look.status, expected.status);
    }

    UserDefaults defaults {QString()};
    UsageStubServer server;
    // Built from the two members above and declared after them, so it is destroyed before them.
    std::unique_ptr<ProductUsageReporter> reporter;
};

TEST_F(ProductUsagePrivacyWindowTest, ShowsItsTextsInTheInterfaceLanguage)
{
    ProductUsagePrivacyWindow window(*reporter);
    EXPECT_EQ(window.windowTitle(), localizedText(QStringLiteral("隐私与使用统计")));
    EXPECT_EQ(window.heading()->text(), localizedText(QStringLiteral("帮助改进 Vantorel")));
    EXPECT_EQ(window.toggle()->text(), localizedText(QStringLiteral("分享使用统计")));
    EXPECT_EQ(window.privacyButton()->text(), localizedText(QStringLiteral("查看隐私政策")));
    EXPECT_EQ(window.eraseButton()->text(), localizedText(QStringLiteral("关闭使用统计")));
    EXPECT_EQ(window.eraseButton()->toolTip(), window.eraseButton()->text());
    EXPECT_EQ(window.size(), QSize(500, 360));
    // The English table's words, as a user with English at launch reads them.
    EXPECT_EQ(localizedText(QStringLiteral("帮助改进 Vantorel"), AppLanguage::english), "Help improve Vantorel");
    EXPECT_EQ(localizedText(QStringLiteral("隐私与使用统计"), AppLanguage::english), "Privacy & Usage");
    // Nothing overlaps: the frames are measured from the bottom of the content.
    EXPECT_EQ(window.heading()->geometry(), QRect(28, 25, 444, 30));
    // The button ends at 230 + 246 = 476 of 500 across and 303 + 30 = 333 of 360 down, which
    // leaves margins of 24 and 27. The heading has 28 on both sides: 28 + 444 = 472.
    EXPECT_EQ(window.eraseButton()->geometry(), QRect(230, 303, 246, 30));
}

TEST_F(ProductUsagePrivacyWindowTest, TheEraseButtonTurnsStatisticsOffAndAsksForDeletionOnce)
{
    ProductUsagePrivacyWindow window(*reporter);
    expectLook(window, onLook());
    QTest::mouseClick(window.eraseButton(), Qt::LeftButton);
    // Checked before any waiting: the window must show the new state without an answer from the
    // server.
    expectLook(window, offLook());
    EXPECT_FALSE(reporter->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests("DELETE").size() == 1; }, kWaitMs));

    // Checking the box again turns statistics on with a new identifier and sends nothing.
    window.toggle()->click();
    expectLook(window, onLook());
    EXPECT_TRUE(reporter->isEnabled());
    QTest::qWait(50);
    // The one request is the earlier DELETE. The pause before it gives an unwanted upload time to
    // show up.
    EXPECT_EQ(server.requests().size(), 1);

    // Clearing the box has the same effect as the erase button, including a second deletion
    // request.
    window.toggle()->click();
    expectLook(window, offLook());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests("DELETE").size() == 2; }, kWaitMs));
    // Each deletion names the identifier it is for. They differ because turning statistics on in
    // between made a new one.
    EXPECT_NE(server.requests("DELETE")[0].json().value("installationID"),
        server.requests("DELETE")[1].json().value("installationID"));
}

TEST_F(ProductUsagePrivacyWindowTest, OpensOffWhenOffAndFollowsChangesMadeWhileHidden)
{
    reporter->setEnabled(false);
    ProductUsagePrivacyWindow window(*reporter);
    expectLook(window, offLook());
    reporter->setEnabled(true);
    // The reporter was changed directly, not through the window; refresh() reads its state again.
    window.refresh();
    expectLook(window, onLook());
}

TEST_F(ProductUsagePrivacyWindowTest, ClosingOnlyHidesTheWindow)
{
    // The QPointer turns null if closing deletes the window, which tells a hidden window from a
    // destroyed one. It is on the heap so that such a deletion would be a failed check and not a
    // crash.
    QPointer<ProductUsagePrivacyWindow> window = new ProductUsagePrivacyWindow(*reporter);
    window->show();
    window->performCloseCommand();
    // Lets events run, so a deletion put off until later would have happened by the next line.
    QTest::qWait(10);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    window->refresh();
    window->show();
    EXPECT_TRUE(window->isVisible());
    // The window has no parent, so the test has to free it.
    delete window;
}

TEST_F(ProductUsagePrivacyWindowTest, ThePrivacyButtonOpensThePrivacyPage)
{
    ProductUsagePrivacyWindow window(*reporter);
    QList<QUrl> opened;
    // Replaces the window's way of opening addresses, so that the click starts no browser.
    window.openURL = [&](const QUrl& url) { opened.append(url); };
    QTest::mouseClick(window.privacyButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), "/privacy");
    EXPECT_EQ(opened.first().scheme(), "https");

    EXPECT_EQ(ProductUsagePrivacyWindow::privacyPolicyURL(QUrl("https://vantorel.app/"))->toString(),
        "https://vantorel.app/privacy");
    // Without a usable web address there is no policy page to offer: an empty URL and a file URL
    // both give no value.
    EXPECT_FALSE(ProductUsagePrivacyWindow::privacyPolicyURL(QUrl()).has_value());
    EXPECT_FALSE(ProductUsagePrivacyWindow::privacyPolicyURL(QUrl("file:///tmp/")).has_value());
}

// Writes the window's picture when VANTOREL_PRIVACY_PNG names a file (docs/privacy.png).
TEST_F(ProductUsagePrivacyWindowTest, RendersItsPicture)
{
    ProductUsagePrivacyWindow window(*reporter);
    const QImage image = window.grab().toImage();
    // The picture is measured in device pixels: at a ratio of 2, the 500 by 360 window gives 1000
    // by 720.
    EXPECT_EQ(image.size(), window.size() * window.devicePixelRatioF());
    const QString path = qEnvironmentVariable("VANTOREL_PRIVACY_PNG");
    // An ordinary run stops at the size check and writes nothing.
    if (!path.isEmpty())
        EXPECT_TRUE(image.save(path));
}

}  // namespace
