/*
 * Drives the membership sign-in against a local stub server: loading the configuration, requesting
 * a code by email, exchanging it for a session token, and signing out. The base fixture joins the
 * real billing client and controller to an in-memory keychain; a test queues replies, runs a
 * controller task, then checks messages, recorded requests and the stored token. Replies are used
 * up in the order they were queued, so they must match the requests a step makes. A successful
 * code check takes two: the session, then the configuration fetched again. A derived fixture
 * starts with a token already stored and covers sign-out and refused tokens.
 */
#include <memory>

#include <QTemporaryDir>

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account/WebMembershipBillingClient.h"
#include "account/WebMembershipController.h"
#include "ai/AIConfiguration.h"
#include "ai/AISettingsStore.h"
#include "platform/UserDefaults.h"
#include "platform/memory/InMemoryKeychain.h"
#include "shell/KeychainVault.h"

using namespace AccountTest;

namespace {

const QString kToken = QStringLiteral("vst_abcdefghijklmnopqrst");  // 24 characters
// The hosted account, written out: a copy of the static member could be made before it exists.
const QString kAccount = QStringLiteral("krfvpt.xhjfeej.frfcjqx-xvufunt.n6");

// Without a second argument the loginChallenge object is left out altogether, which is a different
// input from one whose required flag is false.
QJsonObject configuration(bool available, std::optional<bool> challengeRequired = std::nullopt)
{
    QJsonObject object {{u"available"_qs, available}};
    if (challengeRequired)
        object.insert(u"loginChallenge"_qs, QJsonObject {{u"required"_qs, *challengeRequired}});
    return object;
}

// A lifetime of 0 gives a reply that has status 200 and a challenge ID, yet must be refused as a
// failed code request.
ChatStubServer::Response challengeReply(qint64 expiresIn = 600)
{
    return json(200, {{u"challengeID"_qs, u"challenge-1"_qs}, {u"expiresIn"_qs, expiresIn}});
}

ChatStubServer::Response sessionReply(const QString& token = kToken)
{
    return json(200, {{u"accessToken"_qs, token}, {u"account"_qs, QJsonObject {{u"id"_qs, u"account-1"_qs}}}});
}

// The sign-in over the real client against the stub, with the AI settings and their vault
// on an in-memory keychain (as the program builds it, with no vault of the sign-in's own).
class WebMembershipControllerTest : public ::testing::Test {
protected:
    WebMembershipControllerTest()
        : defaults(directory.filePath(QStringLiteral("defaults.json")))
        , keychain(std::make_shared<InMemoryKeychain>())
        , vault(keychain)
        , settings(defaults, vault)
        , client(stubSettings(server))
        , controller(
              client, std::make_unique<WebMembershipCredentials>(kAccount, nullptr, &settings), stubSettings(server))
    {
        // A test that finds this count still at 0 after a call knows the call was ignored
        // outright; a refusal with a message would have notified.
        controller.onChange = [this] { ++changes; };
    }

    // The result of listen() is asserted here because a gtest ASSERT needs a function returning
    // void, which a constructor is not. A fatal failure in SetUp() also keeps the test body from
    // running.
    void SetUp() override { ASSERT_TRUE(listening); }

    // Loads the sign-in state with this configuration.
    void loadWith(const QJsonObject& config)
    {
        server.enqueue(json(200, config));
        run(controller.load());
        ASSERT_TRUE(controller.configuration());
        // The load itself notifies, so the count starts again here and a test sees just what its
        // own calls cause.
        changes = 0;
    }

    // Leaves the controller holding a challenge for this address, which verifyCode() needs before
    // it will send anything.
    void sendCode(const QString& email = u"a@b.co"_qs)
    {
        server.enqueue(challengeReply());
        run(controller.requestCode(email));
        ASSERT_TRUE(controller.challenge()) << controller.message().toStdString();
    }

    // Reads the keychain directly instead of asking the controller, so a test can tell a token
    // that was really stored or deleted from one that is merely remembered in memory.
    std::optional<QString> storedToken() const
    {
        const auto item = keychain->item(KeychainVault::kServiceName, kAccount);
        return item ? std::optional<QString>(QString::fromUtf8(item->data)) : std::nullopt;
    }

    void expectFailure(const char* chinese, const char* english)
    {
        EXPECT_TRUE(controller.isFailure());
        EXPECT_EQ(controller.message(), accountText(chinese, english));
    }

    // Declaration order matters from here on, since members are built in this order and destroyed
    // in reverse. The server must be listening before client and controller take their settings
    // from it, and the controller goes away before the client, settings and vault it works with.
    ChatStubServer server;
    const bool listening = server.listen();
    QTemporaryDir directory;
    UserDefaults defaults;
    std::shared_ptr<InMemoryKeychain> keychain;
    KeychainVault vault;
    AISettingsStore settings;
    WebMembershipBillingClient client;
    WebMembershipController controller;
    int changes = 0;
};

}  // namespace

// Covers two states: no configuration loaded yet, and one loaded that says membership is
// unavailable. In both, requestCode() returns without a message, a notification or a request.
TEST_F(WebMembershipControllerTest, RequestsNothingBeforeAnAvailableConfiguration)
{
    run(controller.requestCode(u"a@b.co"_qs));
    EXPECT_EQ(changes, 0);
    loadWith(configuration(false));
    run(controller.requestCode(u"a@b.co"_qs));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(server.requests().size(), 1);  // the load only
}

TEST_F(WebMembershipControllerTest, SendsAndRemembersTheTrimmedAddressWithoutVerification)
{
    // A missing loginChallenge and one with required set to false have to behave alike. Both
    // passes use the same controller, so the second also shows that a reload and a new code work
    // while an earlier challenge is held.
    for (const auto& config : {configuration(true), configuration(true, false)}) {
        loadWith(config);
        bool verified = false;
        // The hook is installed even though it must not run; the flag would reveal a call that the
        // configuration did not ask for.
        controller.verifyLoginChallenge = [&verified](QString, CancellationToken) -> QCoro::Task<WebLoginProof> {
            verified = true;
            co_return WebLoginProof::turnstile(u"t"_qs);
        };
        sendCode(u" \n a@b.co\t\n"_qs);
        EXPECT_FALSE(verified);
        EXPECT_EQ(controller.challengeEmail(), u"a@b.co"_qs);
        EXPECT_TRUE(controller.hasNotice());
        EXPECT_FALSE(controller.isFailure());
        EXPECT_EQ(controller.message(),
            accountText("验证码已发送，请查看收件箱和垃圾邮件。", "Code sent. Check your inbox and spam folder."));
        EXPECT_EQ(bodyOf(server.requests().last()),
            (QJsonObject {{u"email"_qs, u"a@b.co"_qs}, {u"language"_qs, accountServiceLanguage()}}));
        EXPECT_FALSE(controller.isBusy());
    }
}

TEST_F(WebMembershipControllerTest, RefusesInvalidAddressesWithoutGoingBusy)
{
    loadWith(configuration(true));
    bool wentBusy = false;
    // Replaces the counting callback of the fixture, because the question here is whether any
    // notification arrives while the controller is busy. A refused address must fail before that
    // state is entered.
    controller.onChange = [&] { wentBusy = wentBusy || controller.isBusy(); };
    // The limit is 254 bytes for the whole address. "@b.co" takes 5, so 250 letters make 255
    // bytes, one too many, while 249 make exactly 254 and pass.
    const QString longLocal(255 - QStringLiteral("@b.co").size(), u'a');
    const QString fits(254 - QStringLiteral("@b.co").size(), u'a');
    ASSERT_EQ((longLocal + u"@b.co"_qs).toUtf8().size(), 255);
    // Besides the overlong address, the list has a domain without a dot, a space in the local part
    // and a doubled at sign.
    for (const QString& address : {longLocal + u"@b.co"_qs, u"a@bco"_qs, u"a b@c.de"_qs, u"a@@b.co"_qs, u""_qs}) {
        SCOPED_TRACE(address.toStdString());
        run(controller.requestCode(address));
        expectFailure("请输入有效的邮箱地址。", "Enter a valid email address.");
    }
    EXPECT_FALSE(wentBusy);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(WebMembershipController::isValidEmail(fits + u"@b.co"_qs));
}

TEST_F(WebMembershipControllerTest, ChecksTheBotCheckTokenBeforeRequesting)
{
    loadWith(configuration(true, true));
    struct Case {
        const char* name;
        WebLoginProof proof;
        bool sent;
    };
    // The limit is counted in UTF-8 bytes and includes 2,048 itself. The accented case has just
    // 1,024 characters but reaches that limit, so together with the 2,049-byte case it pins down
    // both the unit and the edge.
    const Case cases[] = {
        {"2,049 bytes", WebLoginProof::turnstile(QString(2049, u'x')), false},
        {"empty", WebLoginProof::turnstile(QString()), false},
        // 1,024 two-byte characters: 2,048 bytes.
        {"2,048 bytes", WebLoginProof::turnstile(QString(1024, QChar(0x00e9))), true},
        {"browser", WebLoginProof::browser(u"vbf-flow"_qs, u"vps-secret"_qs), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each case has to call the hook again; a value left from
        // the case before would hide a missing call.
        QString askedFor;
        // The captures live in the closure and not in the coroutine's frame, so the hook must stay
        // installed until the request has finished. It is replaced only in the next pass, after
        // run() has returned. The address it receives is already trimmed.
        controller.verifyLoginChallenge = [&askedFor, proof = c.proof](
                                              QString email, CancellationToken) -> QCoro::Task<WebLoginProof> {
            askedFor = email;
            co_return proof;
        };
        const qsizetype before = server.requests().size();
        // A reply is queued only when a request is expected. An unused one would stay in the queue
        // and answer a later case.
        if (c.sent)
            server.enqueue(challengeReply());
        run(controller.requestCode(u" a@b.co "_qs));
        EXPECT_EQ(askedFor, u"a@b.co"_qs);
        if (!c.sent) {
            expectFailure("安全验证未完成，请重试。", "Security verification did not complete. Try again.");
            EXPECT_EQ(server.requests().size(), before);
            continue;
        }
        ASSERT_EQ(server.requests().size(), before + 1);
        const QJsonObject body = bodyOf(server.requests().last());
        // The two kinds of proof travel under different field names. get_if returns null for the
        // browser proof, which sends its ID and secret instead of a token.
        if (const auto* turnstile = std::get_if<WebLoginProof::Turnstile>(&c.proof.value)) {
            EXPECT_EQ(body.value(u"turnstileToken").toString(), turnstile->token);
        } else {
            EXPECT_EQ(body.value(u"browserChallengeID").toString(), u"vbf-flow"_qs);
            EXPECT_EQ(body.value(u"browserChallengeSecret").toString(), u"vps-secret"_qs);
        }
    }
}

TEST_F(WebMembershipControllerTest, AClosedVerificationWindowRequestsNoCode)
{
    loadWith(configuration(true, true));
    controller.verifyLoginChallenge = [](QString, CancellationToken) -> QCoro::Task<WebLoginProof> {
        throw WebMembershipError::message(u"closed"_qs);
        // Never reached, but it makes the lambda a coroutine. The exception is therefore kept in
        // the returned task and surfaces when the controller awaits it, instead of escaping from
        // the call itself.
        co_return WebLoginProof::turnstile(u"never"_qs);
    };
    run(controller.requestCode(u"a@b.co"_qs));
    EXPECT_TRUE(controller.isFailure());
    EXPECT_EQ(controller.message(), u"closed"_qs);
    EXPECT_EQ(server.requests().size(), 1);
}

// A failed second request must not cost the user a code that already arrived: the challenge and
// the address it belongs to both stay as they were.
TEST_F(WebMembershipControllerTest, KeepsTheEarlierChallengeWhenACodeRequestFails)
{
    loadWith(configuration(true));
    sendCode();
    server.enqueue(challengeReply(0));
    run(controller.requestCode(u"other@b.co"_qs));
    expectFailure("验证码发送失败，请重试。", "The code could not be sent. Try again.");
    EXPECT_EQ(controller.challengeEmail(), u"a@b.co"_qs);
    EXPECT_EQ(controller.challenge()->challengeID, u"challenge-1"_qs);
}

TEST_F(WebMembershipControllerTest, AcceptsOnlySixAsciiDigits)
{
    loadWith(configuration(true));
    sendCode();
    // The third code consists of six full-width digits. They count as digits in Unicode, so a
    // check by character class would let them through.
    for (const QString& code : {u"12345"_qs, u"12345a"_qs, u"１２３４５６"_qs, u"1234567"_qs}) {
        SCOPED_TRACE(code.toStdString());
        run(controller.verifyCode(u"a@b.co"_qs, code));
        expectFailure("请输入邮件中的 6 位数字验证码。", "Enter the 6-digit code from your email.");
        EXPECT_TRUE(controller.challenge());
    }
    // The load and the code request; none of the four refused codes reached the service, and the
    // challenge is still there for the right one.
    EXPECT_EQ(server.requests().size(), 2);
    server.enqueue(sessionReply());
    server.enqueue(json(200, configuration(true)));
    run(controller.verifyCode(u"a@b.co\n"_qs, u" 123456\r\n"_qs));
    // Index 2 is the code exchange, after the load (0) and the code request (1). The last request
    // would be the configuration fetched again after the sign-in.
    EXPECT_EQ(bodyOf(server.requests().value(2)),
        (QJsonObject {{u"challengeID"_qs, u"challenge-1"_qs}, {u"code"_qs, u"123456"_qs}}));
    EXPECT_TRUE(controller.isSignedIn());
}

TEST_F(WebMembershipControllerTest, AChangedAddressDropsTheChallenge)
{
    loadWith(configuration(true));
    sendCode();
    run(controller.verifyCode(u"other@b.co"_qs, u"123456"_qs));
    expectFailure("邮箱已更改，请重新获取验证码。", "Your email changed. Request a new code.");
    EXPECT_FALSE(controller.challenge());
    changes = 0;
    // Going back to the first address does not revive the challenge. Without one, verifyCode()
    // does nothing and does not even notify.
    run(controller.verifyCode(u"a@b.co"_qs, u"123456"_qs));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(WebMembershipControllerTest, StoresTheSessionTokenAsTheHostedKey)
{
    loadWith(configuration(true));
    sendCode();
    server.enqueue(sessionReply());
    // Asks for a login challenge, unlike the configuration loaded first, so that the check further
    // down can tell the new configuration from the old.
    server.enqueue(json(200, configuration(true, true)));
    run(controller.verifyCode(u"a@b.co"_qs, u"123456"_qs));

    EXPECT_TRUE(controller.isSignedIn());
    EXPECT_FALSE(controller.challenge());
    EXPECT_FALSE(controller.challengeEmail());
    EXPECT_FALSE(controller.isFailure());
    EXPECT_EQ(storedToken(), kToken);
    EXPECT_EQ(settings.selectedProvider(), AIProvider::hosted);
    // The refetch carries the new token and replaces the configuration.
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_TRUE(controller.configuration()->loginChallenge);
    EXPECT_EQ(controller.cachedMembershipToken(), kToken);
}

// Once the session is stored, the sign-in counts as done. An error from the configuration request
// that follows is shown as a failure, but takes back neither the token nor the signed-in state.
TEST_F(WebMembershipControllerTest, AFailedRefetchLeavesTheSignInStanding)
{
    loadWith(configuration(true));
    sendCode();
    server.enqueue(sessionReply());
    server.enqueue(ChatStubServer::Response::json(500, ""));
    run(controller.verifyCode(u"a@b.co"_qs, u"123456"_qs));
    EXPECT_TRUE(controller.isSignedIn());
    expectFailure(
        "暂时无法完成会员操作，请稍后重试。", "This membership action could not be completed. Try again later.");
    EXPECT_EQ(storedToken(), kToken);
}

TEST_F(WebMembershipControllerTest, AnInvalidSessionOrAFailedStoreKeepsTheUserSignedOut)
{
    loadWith(configuration(true));
    sendCode();
    // As long as kToken and different only in its prefix, so the prefix alone is what gets it
    // refused.
    server.enqueue(sessionReply(u"xst_abcdefghijklmnopqrst"_qs));
    run(controller.verifyCode(u"a@b.co"_qs, u"123456"_qs));
    EXPECT_FALSE(controller.isSignedIn());
    // The client already refuses such a session with its own text.
    EXPECT_TRUE(controller.isFailure());

    // The service accepts the code this time, but writing the token fails. This second attempt
    // works without requesting a new code because the refused session left the challenge in place,
    // and the failed write must leave it in place too.
    keychain->scriptStatus(InMemoryKeychain::Operation::update, -25291);
    server.enqueue(sessionReply());
    run(controller.verifyCode(u"a@b.co"_qs, u"123456"_qs));
    EXPECT_FALSE(controller.isSignedIn());
    EXPECT_FALSE(controller.token());
    EXPECT_TRUE(controller.isFailure());
    EXPECT_TRUE(controller.challenge());
}

class SignedInControllerTest : public WebMembershipControllerTest {
protected:
    void SetUp() override
    {
        WebMembershipControllerTest::SetUp();
        // The token has to be in the keychain before loadWith(), since load() is what picks it up
        // and sends it along with the configuration request.
        keychain->setItem(KeychainVault::kServiceName, kAccount, {kToken.toUtf8(), std::nullopt});
        loadWith(configuration(true));
        ASSERT_TRUE(controller.isSignedIn());
        EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer " + kToken.toUtf8());
    }
};

TEST_F(SignedInControllerTest, SignsOutAtOnceWhateverTheServiceAnswers)
{
    const QString signedOut = accountText(
        "已退出登录。截图、贴图和本机 OCR 不受影响。", "Signed out. Capture, pinning and local OCR remain available.");
    const AccountServiceSettings offline = offlineSettings(server);
    // Has its own client and controller pointed at an address where nobody listens, but shares the
    // AI settings and so the same vault and keychain. storedToken() therefore holds for both
    // controllers.
    WebMembershipBillingClient offlineClient(offline);
    WebMembershipController offlineController(
        offlineClient, std::make_unique<WebMembershipCredentials>(kAccount, nullptr, &settings), offline);
    ChatStubServer::Response hanging = json(200, {});
    // The reply would take 60 seconds, far beyond the 300 ms logout bound set below and the 20
    // second waits, so only the bound can end this logout in time.
    hanging.chunks.first().delayMs = 60'000;

    struct Case {
        const char* name;
        std::optional<ChatStubServer::Response> reply;  // none: nobody listens
    };
    const Case cases[] = {
        {"200", json(200, {})},
        {"401", ChatStubServer::Response::json(401, "")},
        {"500", errorReply(500, u"internal"_qs)},
        {"refused", std::nullopt},
        {"past the bound", hanging},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebMembershipController& subject = c.reply ? controller : offlineController;
        subject.setLogoutBound(std::chrono::milliseconds(300));
        // The case before deleted the token, so it is stored again and loaded anew. In the refused
        // case the load gets no answer, yet the user counts as signed in from the stored token
        // alone.
        keychain->setItem(KeychainVault::kServiceName, kAccount, {kToken.toUtf8(), std::nullopt});
        if (c.reply)
            server.enqueue(json(200, configuration(true)));
        run(subject.load());
        ASSERT_TRUE(subject.isSignedIn());
        // Taken after the load, so that exactly one further request, the logout, is expected.
        const qsizetype before = server.requests().size();
        const int abandonedBefore = server.abandonedConnections();
        if (c.reply)
            server.enqueue(*c.reply);

        run(subject.signOut());
        // Signed out and the secret gone before the service has answered anything.
        EXPECT_FALSE(subject.isBusy());
        EXPECT_FALSE(subject.isSignedIn());
        EXPECT_FALSE(subject.token());
        EXPECT_FALSE(storedToken());
        EXPECT_FALSE(subject.isFailure());
        EXPECT_EQ(subject.message(), signedOut);

        if (c.reply) {
            // The service is still told, with the token that was signed out.
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == before + 1; }, 20000));
            EXPECT_EQ(server.requests().last().target, "/v1/membership/logout");
            EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer " + kToken.toUtf8());
        }
        // Whatever came back (a rejection, an error, nothing within the bound) changes nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !subject.isTellingServiceOfLogout(); }, 20000));
        EXPECT_FALSE(subject.isSignedIn());
        EXPECT_FALSE(subject.isFailure());
        EXPECT_EQ(subject.message(), signedOut);
        // Running past the bound must also close the connection, not just stop the waiting; the
        // server sees this as one more abandoned connection. The view compares the text of the
        // name, where comparing plain pointers would not.
        if (QByteArrayView(c.name) == "past the bound")
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.abandonedConnections() == abandonedBefore + 1; }, 20000));
    }
}

TEST_F(SignedInControllerTest, ATokenTheKeyringCannotDeleteKeepsTheUserSignedIn)
{
    // Makes the deletion fail. The token must be gone from the keyring before the service hears of
    // the sign-out; otherwise a session that is still stored would be ended.
    keychain->scriptStatus(InMemoryKeychain::Operation::remove, -25291);
    run(controller.signOut());
    EXPECT_TRUE(controller.isSignedIn());
    EXPECT_EQ(storedToken(), kToken);
    EXPECT_TRUE(controller.isFailure());
    // The service was not told: the session still serves the user.
    EXPECT_NE(server.requests().last().target, "/v1/membership/logout");
}

// The caller names the token that was refused, and it is forgotten only if it is still the current
// one. A late refusal of an older token must not end a newer session.
TEST_F(SignedInControllerTest, ATokenTheAIServiceRefusedIsForgotten)
{
    // Another token: the user signed in again since that request; nothing changes.
    run(controller.forgetRejectedSession(u"vst_an-older-session-token"_qs));
    EXPECT_TRUE(controller.isSignedIn());
    EXPECT_EQ(storedToken(), kToken);
    EXPECT_FALSE(controller.isFailure());

    run(controller.forgetRejectedSession(kToken));
    EXPECT_FALSE(controller.isSignedIn());
    EXPECT_FALSE(storedToken());
    EXPECT_TRUE(controller.isFailure());
    EXPECT_EQ(controller.message(), WebMembershipError::unauthorized().localizedDescription());
    // Told once: nothing is sent to the account service for it.
    EXPECT_NE(server.requests().last().target, "/v1/membership/logout");
}

// No load() has run, so the controller has not yet taken up a token. The refused one must be
// compared with what the keychain holds, and deleted there only when the two match.
TEST_F(WebMembershipControllerTest, ARefusedTokenIsDeletedBeforeTheSignInWasEverLoaded)
{
    keychain->setItem(KeychainVault::kServiceName, kAccount, {kToken.toUtf8(), std::nullopt});
    run(controller.forgetRejectedSession(u"vst_another-token-altogether"_qs));
    EXPECT_EQ(storedToken(), kToken);
    run(controller.forgetRejectedSession(kToken));
    EXPECT_FALSE(storedToken());
}

TEST_F(SignedInControllerTest, DoesNothingWhileBusyOrSignedOut)
{
    // A reload of the sign-in state whose answer takes a while keeps the controller busy.
    ChatStubServer::Response slow = json(200, configuration(true));
    slow.chunks.first().delayMs = 300;
    server.enqueue(slow);
    // A QCoro task runs at once up to its first suspension, so the controller is busy as soon as
    // load() returns. The task is kept in a variable and finished further down, after the calls
    // that must be ignored.
    QCoro::Task<> first = controller.load();
    ASSERT_TRUE(controller.isBusy());
    changes = 0;
    run(controller.signOut());
    run(controller.requestCode(u"a@b.co"_qs));
    run(controller.restoreLogin());
    EXPECT_EQ(changes, 0);
    run(std::move(first));
    EXPECT_TRUE(controller.isSignedIn());
    EXPECT_EQ(storedToken(), kToken);

    server.enqueue(json(200, {}));
    run(controller.signOut());
    EXPECT_FALSE(controller.isSignedIn());
    // The logout request goes on after signOut() has returned. Waiting for it keeps a late effect
    // out of the count that is reset next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isTellingServiceOfLogout(); }, 20000));
    changes = 0;
    run(controller.signOut());
    EXPECT_EQ(changes, 0);
}

TEST_F(WebMembershipControllerTest, KeepsOnlyPrefixedStoredTokens)
{
    // A stored value without the vst_ prefix is not taken for a session: there is no token, and
    // the configuration is requested without an Authorization header.
    keychain->setItem(KeychainVault::kServiceName, kAccount, {QByteArray("sk-not-a-session-token-xx"), std::nullopt});
    loadWith(configuration(true));
    EXPECT_FALSE(controller.token());
    EXPECT_FALSE(server.requests().last().header("Authorization"));
}

// A locked keyring is not the same as being signed out. The load reports a failure and marks the
// login as pending, so that restoreLogin() can finish it later.
TEST_F(WebMembershipControllerTest, RestoresALoginThatWaitedForTheKeyring)
{
    keychain->setItem(KeychainVault::kServiceName, kAccount, {kToken.toUtf8(), std::nullopt});
    keychain->setLocked(true);
    server.enqueue(json(200, configuration(true)));
    run(controller.load());
    EXPECT_FALSE(controller.isSignedIn());
    EXPECT_TRUE(controller.isFailure());
    EXPECT_TRUE(controller.hasPendingAuthorization());

    server.enqueue(json(200, configuration(true)));
    // Nothing in the test unlocks the keychain in between, so restoreLogin() itself has to get
    // past the lock. It also fetches the configuration again, hence the second queued reply.
    run(controller.restoreLogin());
    EXPECT_TRUE(controller.isSignedIn());
    EXPECT_FALSE(controller.hasPendingAuthorization());
    EXPECT_FALSE(controller.isFailure());
}
