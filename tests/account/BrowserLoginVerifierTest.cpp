/*
 * Checks the browser sign-in flow without a network, a browser or real waiting. The fixture hands
 * the verifier a scripted account service and callbacks for opening a page, waiting and reading
 * the time. A run validates the started flow, opens its page, then waits and polls; the wait
 * callback moves the shared seconds on, the service stamps its polls with them, and the tests
 * compare the stamps with exact schedules. Errors come back as Outcome values, so one comparison
 * covers both the kind of exception and its text.
 */
#include <deque>
#include <variant>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account/BrowserLoginVerifier.h"
#include "account/WebMembershipBilling.h"

using namespace AccountTest;

namespace {

// Both values are a three-letter prefix followed by 43 characters. The secret ends in a hyphen, so
// the good cases also show that it may hold more than letters.
const QString kFlowID = QStringLiteral("vbf") + QString(43, u'F');
const QString kSecret = QStringLiteral("vps") + QString(42, u's') + u'-';

// The extra text lands straight after "language=en", so "&x=1" becomes a third query item. The
// two-argument arg() fills both places in one pass.
QString pageFor(const QString& flow, const QString& extra = {})
{
    return QStringLiteral("https://account.example/v1/membership/login/challenge?flow=%1&language=en%2")
        .arg(flow, extra);
}

// The account service as the verifier sees it: a flow to start and a script of status
// answers (a status text, or a retryable failure), each recorded with the fake clock.
class ScriptedBilling : public WebMembershipBilling {
public:
    struct Busy { };
    using Answer = std::variant<QString, Busy>;

    // The default flow is valid and has the longest lifetime that passes validation, so a test
    // changes only the field it is about.
    BrowserLoginChallenge flow {kFlowID, kSecret, pageFor(kFlowID), 300};
    std::deque<Answer> answers;
    QList<qint64> polledAt;  // fake seconds
    // Points at the fixture's seconds and has to be set before the first poll, which reads through
    // it.
    const qint64* clock = nullptr;

    QCoro::Task<WebMembershipConfiguration> fetchConfiguration(std::optional<QString>, CancellationToken) override
    {
        co_return {};
    }
    QCoro::Task<WebMembershipChallenge> requestLoginCode(QString, std::optional<QString>, CancellationToken) override
    {
        co_return {};
    }
    QCoro::Task<WebMembershipChallenge> requestLoginCodeWithBrowser(
        QString, QString, QString, CancellationToken) override
    {
        co_return {};
    }
    QCoro::Task<BrowserLoginChallenge> startBrowserLogin(QString, CancellationToken) override
    {
        // A copy: this QCoro moves from the returned expression.
        co_return BrowserLoginChallenge(flow);
    }
    QCoro::Task<BrowserLoginChallengeStatus> browserLoginStatus(
        QString flowID, QString secret, CancellationToken) override
    {
        // EXPECT and not ASSERT: a failed ASSERT leaves by a plain return, which a coroutine does
        // not allow.
        EXPECT_EQ(flowID, kFlowID);
        EXPECT_EQ(secret, kSecret);
        polledAt.append(*clock);
        // The answer is copied before pop_front destroys the original. An empty script keeps
        // answering "pending", which lets a test poll without end.
        Answer answer = answers.empty() ? Answer(u"pending"_qs) : answers.front();
        if (!answers.empty())
            answers.pop_front();
        // This exception type is the one the verifier counts as a failed poll and retries.
        if (std::holds_alternative<Busy>(answer))
            throw BrowserLoginPollingError(u"busy"_qs);
        co_return BrowserLoginChallengeStatus {std::get<QString>(answer)};
    }
    QCoro::Task<WebLoginSession> verifyLoginCode(QString, QString, CancellationToken) override { co_return {}; }
    QCoro::Task<> logout(QString, CancellationToken) override { co_return; }
};

class BrowserLoginVerifierTest : public ::testing::Test {
protected:
    BrowserLoginVerifierTest()
    {
        settings.serviceBaseURL = QUrl(QStringLiteral("https://account.example"));
        settings.browserFlowIDPrefix = QStringLiteral("vbf");
        settings.browserPollSecretPrefix = QStringLiteral("vps");
        // The scripted service and the verifier's callbacks share this one counter, so poll times
        // and deadlines are measured on the same clock.
        billing.clock = &seconds;
    }

    // A verifier whose wait moves the fake clock on by two seconds at once.
    BrowserLoginVerifier verifier(bool opens = true)
    {
        // The callbacks capture the fixture, so a verifier must not outlive the test. Changes to
        // the settings or the script belong before the run that is meant to see them.
        return BrowserLoginVerifier(
            billing, settings,
            [this, opens](const QUrl& url) {
                opened.append(url);
                return opens;
            },
            [this](CancellationToken token) -> QCoro::Task<> {
                // Cancellation is checked before the clock moves, so a cancelled wait takes no
                // fake time.
                token.throwIfCancelled();
                seconds += 2;
                co_return;
            },
            [this] { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds); });
    }

    Outcome verifyOutcome(std::optional<WebLoginProof>* proof = nullptr)
    {
        // The verifier is a named local because it has to live until run() has driven its
        // coroutine to the end.
        BrowserLoginVerifier flow = verifier();
        return outcomeOf([&] {
            WebLoginProof result = run(flow.verify(u"a@b.co"_qs, CancellationToken()));
            // Reached only when verify() returns; after an exception the caller's proof stays as
            // it was.
            if (proof)
                *proof = result;
        });
    }

    AccountServiceSettings settings;
    ScriptedBilling billing;
    qint64 seconds = 0;
    QList<QUrl> opened;
};

// These constants are built while the program starts, so their language is the one accountText
// picks then. The comparisons need it to stay the same until the tests run.
const Outcome kExpired = message("安全验证已过期，请重新验证。", "Security verification expired. Start again.");
const Outcome kInvalidAddress = message(
    "浏览器验证地址无效，请重试。", "The browser verification address is invalid. Try again.");

}  // namespace

TEST_F(BrowserLoginVerifierTest, ValidatesTheFlowBeforeOpeningIt)
{
    struct Case {
        const char* name;
        QString flowID;
        QString secret;
        QString url;
        qint64 expiresIn;
        bool valid;
    };
    // The default page has 117 characters. With "&pad=" (5) and 1,926 times "p" it comes to 2,048,
    // and the last case adds one more "p" to reach 2,049.
    const QString longPath = u"&pad="_qs + QString(2048 - pageFor(kFlowID).size() - 5, u'p');
    // The good rows mark the edges of what passes: a lifetime from 1 to 300 seconds, both query
    // items in either order, "en" or "zh-CN" as the language, and port 443 written out. The
    // refused rows mostly change one property of a good flow, so a failure points at a single
    // rule.
    const Case cases[] = {
        {"good", kFlowID, kSecret, pageFor(kFlowID), 300, true},
        {"lifetime 1", kFlowID, kSecret, pageFor(kFlowID), 1, true},
        {"lifetime 0", kFlowID, kSecret, pageFor(kFlowID), 0, false},
        {"lifetime 301", kFlowID, kSecret, pageFor(kFlowID), 301, false},
        {"items in either order", kFlowID, kSecret,
            u"https://account.example/v1/membership/login/challenge?language=zh-CN&flow="_qs + kFlowID, 60, true},
        {"explicit port 443", kFlowID, kSecret,
            u"https://account.example:443/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=en"_qs, 60,
            true},
        {"port 8443", kFlowID, kSecret,
            u"https://account.example:8443/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=en"_qs, 60,
            false},
        {"fragment", kFlowID, kSecret, pageFor(kFlowID) + u"#x"_qs, 60, false},
        {"user name", kFlowID, kSecret,
            u"https://me@account.example/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=en"_qs, 60,
            false},
        {"trailing slash", kFlowID, kSecret,
            u"https://account.example/v1/membership/login/challenge/?flow="_qs + kFlowID + u"&language=en"_qs, 60,
            false},
        {"third item", kFlowID, kSecret, pageFor(kFlowID, u"&x=1"_qs), 60, false},
        {"other language", kFlowID, kSecret,
            u"https://account.example/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=de"_qs, 60,
            false},
        {"other host", kFlowID, kSecret,
            u"https://elsewhere.example/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=en"_qs, 60,
            false},
        {"http", kFlowID, kSecret,
            u"http://account.example/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=en"_qs, 60, false},
        {"other flow in the page", kFlowID, kSecret, pageFor(u"vbf"_qs + QString(43, u'G')), 60, false},
        {"secret in the page", kFlowID, kSecret,
            u"https://account.example/v1/membership/login/challenge?flow="_qs + kFlowID + u"&language=en#"_qs + kSecret,
            60, false},
        {"flow id of 42", u"vbf"_qs + QString(42, u'F'), kSecret, pageFor(u"vbf"_qs + QString(42, u'F')), 60, false},
        {"flow id of 44", u"vbf"_qs + QString(44, u'F'), kSecret, pageFor(u"vbf"_qs + QString(44, u'F')), 60, false},
        {"full stop in the id", u"vbf"_qs + QString(42, u'F') + u'.', kSecret,
            pageFor(u"vbf"_qs + QString(42, u'F') + u'.'), 60, false},
        {"secret with another prefix", kFlowID, u"xps"_qs + QString(43, u's'), pageFor(kFlowID), 60, false},
        {"2,049 bytes", kFlowID, kSecret, pageFor(kFlowID, longPath + u'p'), 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrowserLoginChallenge flow {c.flowID, c.secret, c.url, c.expiresIn};
        // validatedURL reports a refusal by throwing, so a valid flow leaves the empty Outcome.
        // All refusals share one text, and the trace name tells which row failed.
        const Outcome outcome = outcomeOf([&] { verifier().validatedURL(flow); });
        EXPECT_EQ(outcome, c.valid ? Outcome {} : kInvalidAddress);
    }
}

// Without its 15-character host the default page has 102 characters, so a host of 1,946 characters
// brings the address to 2,048. Padding the host keeps the path and the query items valid, which
// leaves the length as the thing under test.
TEST_F(BrowserLoginVerifierTest, AcceptsABrowserAddressOfExactlyTheLimit)
{
    // The path and the two items are fixed, so the limit is reached with a long service host.
    QString host = u"a"_qs + QString(2048 - pageFor(kFlowID).size() + u"account.example"_qs.size() - 1, u'b');
    // Dots replace characters instead of being inserted, so the length worked out above stays the
    // same.
    host.replace(60, 1, u'.');  // keep each label under 64 characters
    for (qsizetype i = 120; i < host.size(); i += 60)
        host.replace(i, 1, u'.');
    // Four characters go and ".com" brings four back, so the host ends in an ordinary top-level
    // label at an unchanged length.
    host.chop(4);
    host += u".com"_qs;
    settings.serviceBaseURL = QUrl(u"https://"_qs + host);
    QString url = pageFor(kFlowID).replace(u"account.example"_qs, host);
    // Guards the arithmetic: if the path or the prefixes change, this fails before the two checks
    // at the limit can mislead.
    ASSERT_EQ(url.toUtf8().size(), 2048);
    EXPECT_EQ(outcomeOf([&] { verifier().validatedURL({kFlowID, kSecret, url, 60}); }), Outcome {});
    EXPECT_EQ(outcomeOf([&] { verifier().validatedURL({kFlowID, kSecret, url + u'x', 60}); }), kInvalidAddress);
}

TEST_F(BrowserLoginVerifierTest, ReturnsTheFlowOnceTheServiceReportsItVerified)
{
    billing.answers = {u"pending"_qs, u"pending"_qs, u"verified"_qs};
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(verifyOutcome(&proof), Outcome {});
    // The proof carries both the flow id and the secret.
    EXPECT_EQ(proof, WebLoginProof::browser(kFlowID, kSecret));
    // Stops here on an empty list, because first() needs an element.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(), pageFor(kFlowID));
    // One wait before the first request, one after each "pending".
    EXPECT_EQ(billing.polledAt, (QList<qint64> {2, 4, 6}));
}

TEST_F(BrowserLoginVerifierTest, BacksOffAfterFailuresAndResetsOnPending)
{
    using Busy = ScriptedBilling::Busy;
    // With two seconds a wait, the pauses after the failures are 3, 5 and 9 waits: 2 + 6 = 8, 8 +
    // 10 = 18, 18 + 18 = 36. After "pending" the next poll comes one wait later, at 38, and the
    // failure there pauses for 6 seconds again, up to 44.
    billing.answers = {Busy {}, Busy {}, Busy {}, u"pending"_qs, Busy {}, u"verified"_qs};
    EXPECT_EQ(verifyOutcome(), Outcome {});
    // 6, 10 and 18 seconds after the first, second and third failure; "pending" resets.
    EXPECT_EQ(billing.polledAt, (QList<qint64> {2, 8, 18, 36, 38, 44}));
}

TEST_F(BrowserLoginVerifierTest, EndsOnTheFourthFailureInARow)
{
    using Busy = ScriptedBilling::Busy;
    // The trailing "verified" must stay unread. The fourth failure ends the flow with the
    // service's own error, so its text "busy" comes through.
    billing.answers = {Busy {}, Busy {}, Busy {}, Busy {}, u"verified"_qs};
    EXPECT_EQ(verifyOutcome(), (Outcome {Outcome::Kind::polling, u"busy"_qs}));
    EXPECT_EQ(billing.polledAt.size(), 4);
}

TEST_F(BrowserLoginVerifierTest, ADeadlineDuringABackOffEndsWithTheExpiredText)
{
    using Busy = ScriptedBilling::Busy;
    // After the third failure at 18 the next poll would be due at 36, beyond the lifetime of 20
    // seconds. The expired text wins over the error of the last failure.
    billing.flow.expiresIn = 20;
    billing.answers = {Busy {}, Busy {}, Busy {}, u"verified"_qs};
    EXPECT_EQ(verifyOutcome(), kExpired);
    EXPECT_EQ(billing.polledAt, (QList<qint64> {2, 8, 18}));
}

// The empty script answers "pending" each time. At two seconds a wait, 150 requests would fill the
// longest accepted lifetime of 300 seconds.
TEST_F(BrowserLoginVerifierTest, EndsWithTheExpiredTextAfter150Requests)
{
    // A clock that never moves: only the request count ends the flow.
    BrowserLoginVerifier flow(
        billing, settings, [](const QUrl&) { return true; }, [](CancellationToken) -> QCoro::Task<> { co_return; },
        [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000); });
    EXPECT_EQ(outcomeOf([&] { run(flow.verify(u"a@b.co"_qs, CancellationToken())); }), kExpired);
    EXPECT_EQ(billing.polledAt.size(), 150);
}

TEST_F(BrowserLoginVerifierTest, EndsOnExpiredOrUnknownStatuses)
{
    billing.answers = {u"expired"_qs};
    EXPECT_EQ(verifyOutcome(), kExpired);
    // Status texts are compared with their case, so "Verified" counts as unknown and must not sign
    // anyone in.
    billing.answers = {u"Verified"_qs};
    EXPECT_EQ(verifyOutcome(),
        message("安全验证状态无效，请重新验证。", "The verification response is invalid. Start again."));
}

TEST_F(BrowserLoginVerifierTest, ABrowserThatDoesNotOpenEndsBeforeAnyPoll)
{
    // An opener that returns false ends the flow before the first wait, so the service is asked
    // for no status.
    BrowserLoginVerifier flow = verifier(false);
    EXPECT_EQ(outcomeOf([&] { run(flow.verify(u"a@b.co"_qs, CancellationToken())); }),
        message("无法打开浏览器，请重试。", "Could not open your browser. Try again."));
    EXPECT_TRUE(billing.polledAt.isEmpty());
}

TEST_F(BrowserLoginVerifierTest, StopsWhenCancelled)
{
    CancellationToken token;
    BrowserLoginVerifier flow(
        billing, settings, [](const QUrl&) { return true; },
        [token](CancellationToken wait) -> QCoro::Task<> {
            // Cancels the captured copy, and the token handed to the wait then throws. This works
            // because copies of a token share one cancelled state.
            token.cancel();
            wait.throwIfCancelled();
            co_return;
        },
        [] { return QDateTime::fromSecsSinceEpoch(1'700'000'000); });
    EXPECT_EQ(outcomeOf([&] { run(flow.verify(u"a@b.co"_qs, token)); }).kind, Outcome::Kind::cancelled);
    EXPECT_TRUE(billing.polledAt.isEmpty());
}
