/*
 * Drives the sign-in window with simulated keys and clicks and checks its widgets and the stored
 * token. Input goes from the window through the controller and the client to a stub server, and
 * the token ends up in an in-memory keychain behind the vault. Each step queues its response
 * before the click that needs it, then waits for the widgets to follow.
 */
#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account-web/SignInWindow.h"
#include "account/WebMembershipBillingClient.h"
#include "account/WebMembershipController.h"
#include "platform/memory/InMemoryKeychain.h"
#include "shell/KeychainVault.h"

using namespace AccountTest;

namespace {

const QString kToken = QStringLiteral("vst_abcdefghijklmnopqrst");
const QString kAccount = QStringLiteral("session-account");

class SignInWindowTest : public ::testing::Test {
protected:
    SignInWindowTest()
        : keychain(std::make_shared<InMemoryKeychain>())
        , vault(keychain)
        , client(stubSettings(server))
        , controller(client, std::make_unique<WebMembershipCredentials>(kAccount, &vault), stubSettings(server))
        , window(controller)
    { }

    // The constructor cannot use ASSERT, so the result of listening is kept and checked here.
    void SetUp() override { ASSERT_TRUE(listening); }

    void type(QLineEdit* field, const QString& text)
    {
        // keyClicks() types into the text already present, so an earlier address would remain in
        // front of the new one.
        field->clear();
        QTest::keyClicks(field, text);
    }

    ChatStubServer server;
    // Must stay between the server and the client: members are initialised in this order, and the
    // client's settings are taken from a server that already listens.
    const bool listening = server.listen();
    // Shared with the vault, so a test can prepare or inspect the stored items directly.
    std::shared_ptr<InMemoryKeychain> keychain;
    KeychainVault vault;
    WebMembershipBillingClient client;
    WebMembershipController controller;
    SignInWindow window;
};

}  // namespace

TEST_F(SignInWindowTest, SignsInWithTheAddressAndTheCodeAndOut)
{
    server.enqueue(json(200, {{u"available"_qs, true}}));
    window.present();
    // Waits for both, since input is blocked while the controller is busy.
    QTRY_VERIFY_WITH_TIMEOUT(controller.configuration().has_value() && !controller.isBusy(), 5000);
    EXPECT_FALSE(window.codeField()->isVisibleTo(&window));
    EXPECT_TRUE(window.signedInPanel()->isHidden());

    // An invalid address shows as a failure and asks nothing of the service.
    type(window.emailField(), u"nobody"_qs);
    QTest::mouseClick(window.sendCodeButton(), Qt::LeftButton);
    EXPECT_TRUE(window.messageLabel()->property("failure").toBool());
    EXPECT_EQ(window.messageLabel()->text(), accountText("请输入有效的邮箱地址。", "Enter a valid email address."));

    server.enqueue(json(200, {{u"challengeID"_qs, u"c1"_qs}, {u"expiresIn"_qs, 600}}));
    type(window.emailField(), u"a@b.co"_qs);
    QTest::keyClick(window.emailField(), Qt::Key_Return);
    // Input is blocked while the request runs.
    EXPECT_FALSE(window.emailField()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(window.codeField()->isVisibleTo(&window), 5000);
    EXPECT_TRUE(window.emailField()->isEnabled());
    EXPECT_TRUE(window.messageLabel()->property("notice").toBool());

    // Signing in uses two responses: the session with its token, then the service's availability,
    // asked for again.
    server.enqueue(json(200, {{u"accessToken"_qs, kToken}, {u"account"_qs, QJsonObject {{u"id"_qs, u"a1"_qs}}}}));
    server.enqueue(json(200, {{u"available"_qs, true}}));
    type(window.codeField(), u"123456"_qs);
    QTest::mouseClick(window.signInButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.signedInPanel()->isHidden(), 5000);
    EXPECT_FALSE(window.emailField()->isVisibleTo(&window));
    EXPECT_EQ(keychain->item(KeychainVault::kServiceName, kAccount)->data, kToken.toUtf8());

    server.enqueue(json(200, {}));
    QTest::mouseClick(window.signOutButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.signedInPanel()->isHidden(), 5000);
    EXPECT_TRUE(window.emailField()->isVisibleTo(&window));
    // The stored item is gone as soon as the window shows the signed-out form, without waiting for
    // the service to hear of it.
    EXPECT_FALSE(keychain->item(KeychainVault::kServiceName, kAccount));
    // The service is told after the sign-out; that ends before the client goes.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !controller.isTellingServiceOfLogout(); }, 20000));
}

TEST_F(SignInWindowTest, OffersRestoreWhileTheKeyringWaits)
{
    keychain->setItem(KeychainVault::kServiceName, kAccount, {kToken.toUtf8(), std::nullopt});
    // The token is stored but cannot be read, so the window must offer to restore it instead of
    // showing a plain sign-in form alone.
    keychain->setLocked(true);
    server.enqueue(json(200, {{u"available"_qs, true}}));
    window.present();
    QTRY_VERIFY_WITH_TIMEOUT(!window.restoreButton()->isHidden(), 5000);
    EXPECT_TRUE(window.signedInPanel()->isHidden());

    // The test does not unlock the keychain itself; the click on the restore button has to lead to
    // the stored token.
    server.enqueue(json(200, {{u"available"_qs, true}}));
    QTest::mouseClick(window.restoreButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.signedInPanel()->isHidden(), 5000);
    EXPECT_TRUE(window.restoreButton()->isHidden());
}
