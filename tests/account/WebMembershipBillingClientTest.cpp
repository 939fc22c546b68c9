/*
 * Drives the real membership client against a local stub server and checks both what it sends and
 * how it reports replies. A test queues replies, runs a call to its end, then compares the result
 * or Outcome with the requests the server recorded. Further tests cover size limits, time-outs,
 * cancellation and the release of idle network resources, and the account settings are checked
 * first because they decide where requests may go. Replies are used up in order, so a test has to
 * queue one for each request it expects.
 */
#include <chrono>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account/MembershipSession.h"
#include "account/WebMembershipBillingClient.h"

using namespace AccountTest;

namespace {

// The shortest length shown to be accepted: "vst", an underscore and 20 letters. Dropping one
// character makes it malformed, which several tests use.
const QString kToken = QStringLiteral("vst_abcdefghijklmnopqrst");  // 24 characters

class WebMembershipBillingClientTest : public ::testing::Test {
protected:
    // The check sits here because ASSERT cannot be used in a constructor. If listening failed, the
    // test body is skipped.
    void SetUp() override { ASSERT_TRUE(listening); }

    ChatStubServer server;
    // The order of these members matters: they are initialized as declared, and the server has to
    // listen before stubSettings asks it for its address.
    const bool listening = server.listen();
    WebMembershipBillingClient client {stubSettings(server)};
};

// Kept as literals, not as Outcomes, so that message() picks the language when a test runs.
const char* const kGeneralChinese = "暂时无法完成会员操作，请稍后重试。";
const char* const kGeneralEnglish = "This membership action could not be completed. Try again later.";
const char* const kIncompleteChinese = "会员服务响应不完整，请稍后重试。";
const char* const kIncompleteEnglish = "The membership service returned an incomplete response. Try again.";

// The threads of this process that Qt's network access runs connections on (named
// "QNetworkAccessManager thread", cut to 15 characters by the kernel), by thread id. Those of
// earlier tests may still be ending.
QSet<QString> networkThreads()
{
    QSet<QString> threads;
    // Linux lists the threads of a process here, one directory for each, named by thread id.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread may end between the listing and this read; its file then fails to open and the
        // thread is left out.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
            threads.insert(task);
    }
    return threads;
}

// Runs the event loop until `done` holds or ten seconds have passed; whether it holds.
bool eventually(const std::function<bool()>& done)
{
    // Timers and deferred deletions run on the event loop, so a plain sleep would keep the awaited
    // change from happening.
    const QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition that comes true just as the time runs out still counts.
    return done();
}

}  // namespace

TEST(AccountServiceSettingsTest, AcceptsOnlyHttpsOriginsExceptALoopbackOverride)
{
    struct Case {
        const char* built;
        const char* override;
        const char* expected;  // nullptr: not configured
    };
    // A built-in address must be a bare https origin: a path, a query or a user name leaves the
    // service unconfigured, while a lone trailing slash is kept as written. An accepted override
    // replaces it; a refused one falls back to the built-in address and does not clear it.
    const Case cases[] = {
        {"https://account.example", "", "https://account.example"},
        {"https://account.example/", "", "https://account.example/"},
        {"http://account.example", "", nullptr},
        {"https://account.example/v1", "", nullptr},
        {"https://user@account.example", "", nullptr},
        {"https://account.example?x=1", "", nullptr},
        {"", "", nullptr},
        {"https://account.example", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://account.example", "http://localhost:9", "http://localhost:9"},
        // An override off the loopback interface is ignored, even over https.
        {"https://account.example", "https://elsewhere.example", "https://account.example"},
        {"https://account.example", "http://10.0.0.1:80", "https://account.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.built) + " | " + c.override);
        const QVariantMap info {{u"VantorelAccountServiceURL"_qs, QString::fromUtf8(c.built)}};
        const AccountServiceSettings settings = AccountServiceSettings::fromInfo(info, QString::fromUtf8(c.override));
        // A row that expects no address ends here, because the checks below read through the
        // optional value.
        if (!c.expected) {
            EXPECT_FALSE(settings.serviceBaseURL);
            continue;
        }
        ASSERT_TRUE(settings.serviceBaseURL);
        EXPECT_EQ(settings.serviceBaseURL->toString(), QString::fromUtf8(c.expected));
    }
}

TEST(AccountServiceSettingsTest, BuildsPathsAndChecksSessionTokens)
{
    AccountServiceSettings settings;
    // The trailing slash must not double up: the path built from this address still has a single
    // slash after the host.
    settings.serviceBaseURL = QUrl(QStringLiteral("https://account.example/"));
    settings.sessionTokenPrefix = QStringLiteral("vst");
    EXPECT_EQ(settings.loginChallengeURL()->toString(), "https://account.example/v1/membership/login/challenge");
    EXPECT_TRUE(settings.isWellFormedSessionToken(kToken));
    EXPECT_FALSE(settings.isWellFormedSessionToken(kToken.chopped(1)));
    EXPECT_FALSE(settings.isWellFormedSessionToken(QStringLiteral("xst_abcdefghijklmnopqrst")));
}

TEST_F(WebMembershipBillingClientTest, FetchesTheConfigurationWithABearerOnlyWhenGiven)
{
    // The first reply leaves out "loginChallenge", which must be read as absent and not as an
    // error; the second one carries it.
    server.enqueue(json(200, {{u"available"_qs, true}}));
    server.enqueue(json(200,
        {{u"available"_qs, true},
            {u"loginChallenge"_qs, QJsonObject {{u"required"_qs, true}, {u"siteKey"_qs, u"site"_qs}}}}));

    const WebMembershipConfiguration plain = run(client.fetchConfiguration(std::nullopt));
    EXPECT_TRUE(plain.available);
    EXPECT_FALSE(plain.loginChallenge);
    const WebMembershipConfiguration signedIn = run(client.fetchConfiguration(kToken));
    ASSERT_TRUE(signedIn.loginChallenge);
    EXPECT_TRUE(signedIn.loginChallenge->required);
    EXPECT_EQ(signedIn.loginChallenge->siteKey, u"site"_qs);

    const auto requests = server.requests();
    // Stops the test if a request is missing, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/membership/config");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // Without a token the header is left out altogether, not sent empty.
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[0].header("Cookie"));
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + kToken.toUtf8());
}

TEST_F(WebMembershipBillingClientTest, RequestsACodeWithAndWithoutAProof)
{
    const auto challenge = json(200, {{u"challengeID"_qs, u"c1"_qs}, {u"expiresIn"_qs, 600}});
    // A queued reply serves one request, so the same answer is queued three times for the three
    // calls.
    server.enqueue(challenge);
    server.enqueue(challenge);
    server.enqueue(challenge);

    const WebMembershipChallenge reply = run(client.requestLoginCode(u"a@b.co"_qs, std::nullopt));
    EXPECT_EQ(reply, (WebMembershipChallenge {u"c1"_qs, 600}));
    run(client.requestLoginCode(u"a@b.co"_qs, u"turnstile-token"_qs));
    run(client.requestLoginCodeWithBrowser(u"a@b.co"_qs, u"flow"_qs, u"secret"_qs));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/membership/login/request");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.header("Authorization"));
    }
    // The client sends the language of the current texts, so the expected bodies ask the same
    // function and hold in any language.
    const QString language = accountServiceLanguage();
    // Whole objects are compared, so an extra key fails too. A call without a proof must not send
    // an empty one, and the two kinds of proof use different keys.
    EXPECT_EQ(bodyOf(requests[0]), (QJsonObject {{u"email"_qs, u"a@b.co"_qs}, {u"language"_qs, language}}));
    EXPECT_EQ(bodyOf(requests[1]),
        (QJsonObject {
            {u"email"_qs, u"a@b.co"_qs}, {u"language"_qs, language}, {u"turnstileToken"_qs, u"turnstile-token"_qs}}));
    EXPECT_EQ(bodyOf(requests[2]),
        (QJsonObject {{u"email"_qs, u"a@b.co"_qs}, {u"language"_qs, language}, {u"browserChallengeID"_qs, u"flow"_qs},
            {u"browserChallengeSecret"_qs, u"secret"_qs}}));
}

TEST_F(WebMembershipBillingClientTest, LogsOutWithAnEmptyObjectAndTheBearer)
{
    server.enqueue(json(200, {{u"ignored"_qs, true}}));
    run(client.logout(kToken));
    // value(0) gives a default request when nothing arrived, so the checks below fail instead of
    // reading past the list.
    const auto request = server.requests().value(0);
    EXPECT_EQ(request.target, "/v1/membership/logout");
    // The server must get a JSON object even though there is nothing to say, and the content of
    // its reply is ignored.
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken.toUtf8());
}

TEST_F(WebMembershipBillingClientTest, MapsErrorRepliesToTheirTexts)
{
    // The same status can mean different things on different paths, so a row names the client call
    // that receives it.
    enum class Call { configuration, verify, browserStatus, requestCode };
    struct Case {
        const char* name;
        Call call;
        ChatStubServer::Response reply;
        Outcome expected;
    };
    const Outcome general = message(kGeneralChinese, kGeneralEnglish);
    const Outcome incorrectCode = message(
        "验证码不正确或已过期，请重新获取。", "The code is incorrect or expired. Request a new code.");
    const Outcome verification = message(
        "安全验证未完成，请重新获取验证码。", "Security verification did not complete. Request a new code.");
    const Outcome unauthorized {Outcome::Kind::unauthorized, WebMembershipError::unauthorized().localizedDescription()};
    // Polling has its own exception type because the verifier retries such failures and ends the
    // flow on others.
    const Outcome busy {Outcome::Kind::polling,
        accountText("安全验证服务暂时繁忙，请重试。", "Security verification is temporarily busy. Please retry.")};
    ChatStubServer::Response redirect = ChatStubServer::Response::json(302, "");
    // Points at a real path on the same server, so a client that followed it would show up as a
    // second request.
    redirect.headers.append(ChatStubServer::Header("Location", "/v1/membership/config"));
    // A 401 means signed out unless its code says that the login code was wrong. On other error
    // statuses a known code picks the text, matched with its case, and anything unreadable gets
    // the general text. Browser status calls report 429 and 503 as busy whatever the code says:
    // "invalid_email" with 503 is busy there but gives the email text on the configuration call. A
    // 200 without a required field counts as incomplete.
    const Case cases[] = {
        {"401 invalid_code", Call::verify, errorReply(401, u"invalid_code"_qs), incorrectCode},
        {"401 invalid_or_expired_code", Call::verify, errorReply(401, u"invalid_or_expired_code"_qs), incorrectCode},
        {"401 verification_failed", Call::verify, errorReply(401, u"verification_failed"_qs), unauthorized},
        {"401 no body", Call::verify, ChatStubServer::Response::json(401, ""), unauthorized},
        {"401 on the code request", Call::requestCode, errorReply(401, u"rate_limited"_qs), unauthorized},
        {"400 verification_required", Call::requestCode, errorReply(400, u"verification_required"_qs), verification},
        {"403 verification_unavailable", Call::requestCode, errorReply(403, u"verification_unavailable"_qs),
            verification},
        {"400 invalid_email", Call::requestCode, errorReply(400, u"invalid_email"_qs),
            message("邮箱地址无效，请检查后重试。", "The email address is invalid. Check it and try again.")},
        {"503 email_unavailable", Call::requestCode, errorReply(503, u"email_unavailable"_qs),
            message("暂时无法发送验证码，请稍后重试。",
                "The verification email could not be sent. Please try again later.")},
        {"400 challenge_expired", Call::verify, errorReply(400, u"challenge_expired"_qs), incorrectCode},
        {"400 invalid_challenge", Call::verify, errorReply(400, u"invalid_challenge"_qs), incorrectCode},
        {"429 rate_limited", Call::requestCode, errorReply(429, u"rate_limited"_qs),
            message("操作过于频繁，请稍后重试。", "Too many attempts. Please try again later.")},
        {"429 too_many_attempts", Call::verify, errorReply(429, u"too_many_attempts"_qs),
            message("操作过于频繁，请稍后重试。", "Too many attempts. Please try again later.")},
        {"code in capitals", Call::verify, errorReply(400, u"INVALID_CODE"_qs), general},
        {"error as a string", Call::requestCode, ChatStubServer::Response::json(400, R"({"error":"invalid_email"})"),
            general},
        {"code as a number", Call::requestCode, ChatStubServer::Response::json(400, R"({"error":{"code":7}})"),
            general},
        {"not JSON", Call::requestCode, ChatStubServer::Response::json(500, "<html>"), general},
        {"503 browser status", Call::browserStatus, errorReply(503, u"invalid_email"_qs), busy},
        {"429 browser status", Call::browserStatus, ChatStubServer::Response::json(429, ""), busy},
        {"503 elsewhere", Call::configuration, ChatStubServer::Response::json(503, ""), general},
        {"503 elsewhere with a code", Call::configuration, errorReply(503, u"invalid_email"_qs),
            message("邮箱地址无效，请检查后重试。", "The email address is invalid. Check it and try again.")},
        {"302 is not followed", Call::configuration, redirect, general},
        {"200 without expiresIn", Call::requestCode, json(200, {{u"challengeID"_qs, u"c"_qs}}),
            message(kIncompleteChinese, kIncompleteEnglish)},
        {"200 verify short token", Call::verify,
            json(200, {{u"accessToken"_qs, kToken.chopped(1)}, {u"account"_qs, QJsonObject {{u"id"_qs, u"a"_qs}}}}),
            message(kIncompleteChinese, kIncompleteEnglish)},
        {"200 verify empty id", Call::verify,
            json(200, {{u"accessToken"_qs, kToken}, {u"account"_qs, QJsonObject {{u"id"_qs, u""_qs}}}}),
            message(kIncompleteChinese, kIncompleteEnglish)},
        {"200 verify good", Call::verify,
            json(200, {{u"accessToken"_qs, kToken}, {u"account"_qs, QJsonObject {{u"id"_qs, u"a"_qs}}}}), Outcome {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        // The server keeps its record across all rows, so the count is taken just before the call.
        const qsizetype before = server.requests().size();
        // Results are dropped because the rows compare only what was thrown; the good row expects
        // the empty Outcome.
        const Outcome outcome = outcomeOf([&] {
            switch (c.call) {
            case Call::configuration:
                run(client.fetchConfiguration(std::nullopt));
                break;
            case Call::verify:
                run(client.verifyLoginCode(u"c1"_qs, u"123456"_qs));
                break;
            case Call::browserStatus:
                run(client.browserLoginStatus(u"flow"_qs, u"secret"_qs));
                break;
            case Call::requestCode:
                run(client.requestLoginCode(u"a@b.co"_qs, std::nullopt));
                break;
            }
        });
        EXPECT_EQ(outcome, c.expected);
        // One request each: a redirect is never followed.
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(WebMembershipBillingClientTest, RefusesRepliesOfTheLimitSize)
{
    // A JSON object padded with spaces to an exact size.
    const auto padded = [](qsizetype size) {
        QByteArray body = R"({"available":true})";
        body.append(QByteArray(size - body.size(), ' '));
        return body;
    };
    // The limit is exclusive: 127,999 bytes pass and 128,000 are refused. The object takes 18
    // bytes and spaces fill the rest, which JSON allows after the value, so the size alone makes
    // the difference.
    server.enqueue(ChatStubServer::Response::json(200, padded(127'999)));
    EXPECT_TRUE(run(client.fetchConfiguration(std::nullopt)).available);
    server.enqueue(ChatStubServer::Response::json(200, padded(128'000)));
    EXPECT_EQ(outcomeOf([&] { run(client.fetchConfiguration(std::nullopt)); }),
        message(kIncompleteChinese, kIncompleteEnglish));
}

TEST_F(WebMembershipBillingClientTest, StopsReadingAsSoonAsTheLimitHasArrived)
{
    // The reply announces far more than the limit, sends the limit's worth and then holds the
    // connection open: only a client that stops while reading returns before its time-outs.
    ChatStubServer::Response endless = ChatStubServer::Response::json(200, QByteArray(128'000, ' '));
    // The announced length is far from reached and the connection stays open, so the reply never
    // looks finished to the client.
    endless.declaredLength = 10'000'000;
    endless.keepOpen = true;
    server.enqueue(endless);

    QElapsedTimer clock;
    clock.start();
    // The text tells the two endings apart: reaching the limit reads as an incomplete reply, while
    // a time-out would read as a failed connection.
    EXPECT_EQ(outcomeOf([&] { run(client.fetchConfiguration(std::nullopt)); }),
        message(kIncompleteChinese, kIncompleteEnglish));
    EXPECT_LT(clock.elapsed(), 10'000);
}

TEST_F(WebMembershipBillingClientTest, TellsConnectionFailuresApartByPath)
{
    // Nobody listens on this client's port, so its requests fail while connecting and the
    // fixture's server sees none of them.
    WebMembershipBillingClient offline(offlineSettings(server));

    EXPECT_EQ(outcomeOf([&] { run(offline.requestLoginCode(u"a@b.co"_qs, std::nullopt)); }),
        message("暂时无法连接会员服务，请检查网络后重试。",
            "Could not connect to the membership service. Check your connection and try again."));
    // The same failure arrives as a polling error on the status path, which lets the verifier try
    // again.
    EXPECT_EQ(outcomeOf([&] { run(offline.browserLoginStatus(u"flow"_qs, u"secret"_qs)); }),
        (Outcome {Outcome::Kind::polling,
            accountText("验证连接已中断，请检查网络后重试。",
                "The verification connection was interrupted. Check your connection and retry.")}));
}

TEST_F(WebMembershipBillingClientTest, TimesOutASilentService)
{
    ChatStubServer::Response silent;
    // The reply promises 100 bytes and holds the connection open without sending them, so the
    // client's own time limits have to end the call.
    silent.keepOpen = true;
    silent.declaredLength = 100;
    server.enqueue(silent);
    server.enqueue(silent);
    // Short limits keep the test quick: 300 ms without data or 600 ms in total ends an exchange.
    // They are passed in through the transport, so the client itself is the ordinary one.
    MembershipSession::Limits limits;
    limits.idleTimeout = std::chrono::milliseconds(300);
    limits.totalTimeout = std::chrono::milliseconds(600);
    WebMembershipBillingClient impatient(stubSettings(server), MembershipSession::makeTransport(limits));

    EXPECT_EQ(outcomeOf([&] { run(impatient.fetchConfiguration(std::nullopt)); }),
        message("暂时无法连接会员服务，请检查网络后重试。",
            "Could not connect to the membership service. Check your connection and try again."));
    EXPECT_EQ(outcomeOf([&] { run(impatient.browserLoginStatus(u"f"_qs, u"s"_qs)); }).kind, Outcome::Kind::polling);
}

TEST_F(WebMembershipBillingClientTest, SendsNothingWithoutAUsableServiceAddress)
{
    AccountServiceSettings settings = stubSettings(server);
    // A missing address is reported as the general failure and not as a connection problem,
    // because no connection is tried.
    settings.serviceBaseURL.reset();
    WebMembershipBillingClient unconfigured(settings);
    EXPECT_EQ(outcomeOf([&] { run(unconfigured.fetchConfiguration(std::nullopt)); }),
        message(kGeneralChinese, kGeneralEnglish));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(WebMembershipBillingClientTest, ACancelledCallIsSilent)
{
    ChatStubServer::Response silent;
    silent.keepOpen = true;
    silent.declaredLength = 100;
    server.enqueue(silent);
    CancellationToken token;
    // The timer fires while run() is turning the event loop. The reply never completes, so the
    // cancellation is what ends the call after about 100 ms.
    QTimer::singleShot(100, [token] { token.cancel(); });
    EXPECT_EQ(outcomeOf([&] { run(client.fetchConfiguration(std::nullopt, token)); }).kind, Outcome::Kind::cancelled);
}

TEST_F(WebMembershipBillingClientTest, SendsNoBearerTokenInTheClear)
{
    AccountServiceSettings settings = stubSettings(server);
    // Set directly, past the checks in fromInfo, to show that the client refuses by itself. Names
    // under .invalid never resolve, so an attempt to connect would give the connection text; the
    // general text shows that the call ended before that.
    settings.serviceBaseURL = QUrl(QStringLiteral("http://account.invalid"));
    WebMembershipBillingClient plain(settings);
    EXPECT_EQ(outcomeOf([&] { run(plain.logout(kToken)); }), message(kGeneralChinese, kGeneralEnglish));
}

TEST_F(WebMembershipBillingClientTest, LetsItsNetworkGoWhenIdleAndMakesANewOneForTheNextExchange)
{
    MembershipSession::Limits limits;
    // Shortened so that the test can watch the release happen.
    limits.idleRelease = std::chrono::milliseconds(300);
    MembershipSession session(limits);
    // Taken before the first exchange, so that threads left by earlier tests can be subtracted
    // below.
    const QSet<QString> threadsBefore = networkThreads();
    const MembershipRequest request {server.url(u"/v1/membership/config"_qs), "GET", {}, {}};
    // The network is made by the first send, not by the session's constructor.
    EXPECT_FALSE(session.holdsNetwork());

    server.enqueue(json(200, {{u"available"_qs, true}}));
    EXPECT_EQ(run(session.send(request, {})).status, 200);
    EXPECT_TRUE(session.holdsNetwork());
    // Thread ids are compared, not counts, because a thread of an earlier test may end in the
    // meantime and change the total.
    const QSet<QString> served = networkThreads() - threadsBefore;
    EXPECT_EQ(served.size(), 1);
    // Idle: the connections and the thread that served them go.
    EXPECT_TRUE(eventually([&] { return !session.holdsNetwork(); }));
    // Waited for separately: the session lets go first, and the thread may take a little longer to
    // end.
    EXPECT_TRUE(eventually([&] { return !networkThreads().intersects(served); }));

    // A second sign-in: an exchange right after another, answered slower than the idle time,
    // is not cut off by the idle time of the one before it.
    server.enqueue(json(200, {{u"available"_qs, true}}));
    ChatStubServer::Response slow = json(200, {{u"available"_qs, false}});
    // 900 ms is three times the idle time. If the idle timer started by the quick exchange kept
    // running, it would drop the network in the middle of this one.
    slow.chunks.front().delayMs = 900;
    server.enqueue(slow);
    EXPECT_EQ(run(session.send(request, {})).status, 200);
    const MembershipReply late = run(session.send(request, {}));
    EXPECT_EQ(late.status, 200);
    // A missing field would read as undefined, not false, so this shows that the slow reply's own
    // body arrived.
    EXPECT_EQ(QJsonDocument::fromJson(late.body).object().value(u"available"_qs), QJsonValue(false));
    EXPECT_TRUE(session.holdsNetwork());
    // The idle release has to work again after the second use, not just once in a session.
    EXPECT_TRUE(eventually([&] { return !session.holdsNetwork(); }));
}
