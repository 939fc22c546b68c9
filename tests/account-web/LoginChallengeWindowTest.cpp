/*
 * Runs the real entry point from end to end: a stub server serves the verification page, a helper
 * process shows it, and the tests check the proof or message that comes back. Server responses
 * must be queued before obtain() is called, because it blocks until the call ends. Drivers run as
 * soon as the window is presented and mostly attach to stateChanged, acting later from the event
 * loop. The requests recorded by the server show which pages were really fetched, and the window
 * pointer and process id show whether both went away.
 */
#include <csignal>

#include <QtTest/QTest>

#include <signal.h>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account-web/LoginChallengeHelperView.h"
#include "account-web/LoginChallengeWindow.h"
#include "account/WebMembershipBillingClient.h"

using namespace AccountTest;

namespace {

// The engine cannot use its sandbox when the tests run as root.
const bool kSandboxOff = [] {
    // Runs while static objects are initialised, before any test can start a helper process, so
    // that the variable is already in the environment when one starts.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

// Sends the page as a single chunk marked as HTML. The type matters: a body marked as JSON makes
// the window fail, as APageThatIsNotHtmlFails shows.
ChatStubServer::Response html(const QByteArray& page)
{
    ChatStubServer::Response response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    response.chunks = {{page, 0}};
    return response;
}

// A verification page: posts "ready", then (after `extra` ran) its token.
QByteArray verificationPage(const QByteArray& extra, const QByteArray& token = "tok-123")
{
    // The `extra` script runs right after "ready" and before the timer is set, so whatever it
    // starts has 700 ms to take effect before the token is posted. The token is put between single
    // quotes as it is and must contain neither a quote nor a backslash.
    return "<!doctype html><html><body><p>verify</p><script>"
           "window.webkit.messageHandlers.loginChallenge.postMessage({status: 'ready'});"
        + extra
        + "setTimeout(function () {"
          "  window.webkit.messageHandlers.loginChallenge.postMessage({token: '"
        + token
        + "'});"
          "}, 700);"
          "</script></body></html>";
}

// Unlike a test with a recording view, these tests need the helper program and a working web
// engine, so their time limits are generous and they wait for conditions instead of fixed times.
class LoginChallengeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The initializer of this constant is what switches the sandbox off, so the check ties
        // each test to that having happened.
        ASSERT_TRUE(kSandboxOff);
        ASSERT_TRUE(server.listen());
        settings = stubSettings(server);
    }

    void TearDown() override
    {
        // Windows go with deleteLater; their web pages must not outlive the test's engine.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Runs the whole entry point; `driver` sees the window once it is on screen.
    Outcome obtain(std::optional<WebLoginProof>* proof, std::function<void(LoginChallengeWindow*)> driver = {},
        CancellationToken token = {}, LoginChallengeWindow::Options options = {})
    {
        WebMembershipBillingClient client(settings);
        if (!options.openBrowser)
            options.openBrowser = [](const QUrl&) { return false; };
        // Overrides whatever the caller set: these tests use the helper program whose path the
        // build passes in through this macro.
        options.helperProgram = QStringLiteral(VANTOREL_VERIFICATION_HELPER);
        // The web engine may take long to start on a busy machine; a test that wants the load
        // time-out sets its own.
        if (options.loadTimeout == LoginChallengeWindow::Options {}.loadTimeout)
            options.loadTimeout = std::chrono::minutes(3);
        // A window that failed where the test expects none waits for a user who never comes:
        // end the call well before the test's own time limit, and say why.
        bool gaveUp = false;
        // A local, so it stops with this call and cannot cancel anything later. Six minutes is
        // longer than the three allowed for a load, which lets the window report its own time-out
        // first.
        QTimer deadline;
        deadline.setSingleShot(true);
        // The token is captured by value, yet cancelling the copy also ends the call below,
        // because copies of a token share one state.
        QObject::connect(&deadline, &QTimer::timeout, [&gaveUp, token]() mutable {
            gaveUp = true;
            token.cancel();
        });
        deadline.start(std::chrono::minutes(6));
        // The driver is called directly, not on a later turn, so its connections are in place
        // before the page's messages are handled by the event loop.
        options.onPresented = [this, driver](LoginChallengeWindow* shown) {
            window = shown;
            // Noted while the window is up, because tests need the number later, to kill the
            // helper or to see that it ended after the window has gone.
            helper = static_cast<LoginChallengeHelperView*>(shown->view())->processId();
            if (driver)
                driver(shown);
        };
        const Outcome outcome = outcomeOf(
            [&] { *proof = run(LoginChallengeWindow::obtainProof(u"a@b.co"_qs, client, settings, token, options)); });
        // The window may already be deleted here. The QPointer is then null and the message shows
        // -1 for the state.
        EXPECT_FALSE(gaveUp) << "the verification ended by no outcome of its own within six minutes (state "
                             << (window ? int(window->state()) : -1) << ")";
        return outcome;
    }

    // Lists the requested paths in the order of the server's record, which tests rely on when they
    // look at a request by its index.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> list;
        for (const auto& request : server.requests())
            list.append(request.target);
        return list;
    }

    ChatStubServer server;
    AccountServiceSettings settings;
    QPointer<LoginChallengeWindow> window;
    qint64 helper = 0;
};

// Whether process `pid` is gone (or a zombie nobody waited for yet).
bool processGone(qint64 pid)
{
    // Zero means that no helper was recorded. It must not reach kill(), where zero and negative
    // numbers address groups of processes instead of one.
    if (pid <= 0)
        return true;
    // Signal 0 delivers nothing and only checks whether the process can be signalled. Any error
    // counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    // A child that has ended but was not waited for still answers signal 0, so its state is read
    // from /proc, where Z marks a zombie. If the file cannot be opened the answer is false, and a
    // caller that polls simply asks again.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    return status.open(QIODevice::ReadOnly) && status.readAll().contains("State:\tZ");
}

// Calls `action` on the next turn of the event loop after the window first reaches `state`.
void onFirst(LoginChallengeWindow* window, LoginChallengeWindow::State state, std::function<void()> action)
{
    // Held by a shared pointer because it must outlive this function and be shared by any copies
    // of the handler. A window that returns to the state later does not run the action again.
    auto done = std::make_shared<bool>(false);
    // Only changes after this call are seen: a window that is already in the state does not
    // trigger the action until it enters it anew.
    QObject::connect(window, &LoginChallengeWindow::stateChanged, window, [window, state, action, done] {
        if (*done || window->state() != state)
            return;
        *done = true;
        // Deferring lets the action cancel the window or kill its helper without doing so inside
        // the signal. If the window is deleted first, the timer goes with it.
        QTimer::singleShot(0, window, action);
    });
}

const char* const kCancelledChinese = "已取消安全验证，邮件尚未发送。";
const char* const kCancelledEnglish = "Security verification was canceled. No email was sent.";

}  // namespace

TEST_F(LoginChallengeWindowTest, ThePageProvesAPersonThroughTheBridge)
{
    server.enqueue(html(verificationPage("")));
    std::optional<WebLoginProof> proof;
    std::optional<LoginChallengeWindow::State> stateAtReady;
    const Outcome outcome = obtain(&proof, [&stateAtReady](LoginChallengeWindow* shown) {
        QObject::connect(shown, &LoginChallengeWindow::stateChanged, shown, [shown, &stateAtReady] {
            // Keeps the first sighting only. The state has to be caught on the way, since the
            // window has moved on by the time obtain() returns.
            if (shown->state() == LoginChallengeWindow::State::verifying && !stateAtReady)
                stateAtReady = shown->state();
        });
    });
    EXPECT_EQ(outcome, Outcome {});
    EXPECT_EQ(proof, WebLoginProof::turnstile(u"tok-123"_qs));
    EXPECT_EQ(stateAtReady, LoginChallengeWindow::State::verifying);
    ASSERT_FALSE(targets().isEmpty());
    // The first request is the page itself, asked for in the language the account service is
    // addressed in.
    EXPECT_EQ(targets().first(), "/v1/membership/login/challenge?language=" + accountServiceLanguage().toUtf8());
    // The window closes when it delivers and goes with the event loop's next turn; so does the
    // helper that showed it.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    // Needed for the next check to mean something: processGone(0) is true at once, so a helper
    // that was never recorded would look like one that ended.
    EXPECT_GT(helper, 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(helper), 10000);
}

TEST_F(LoginChallengeWindowTest, AFrameOfAnotherHostIsNeverLoaded)
{
    // "localhost" is the same stub under a host that is not the bot-check service's.
    const QByteArray frame = "var f = document.createElement('iframe');"
                             "f.src = 'http://localhost:"
        + QByteArray::number(server.port())
        + "/frame';"
          "document.body.appendChild(f);";
    server.enqueue(html(verificationPage(frame)));
    // Answers whatever comes after the queued page. A frame that did get through would therefore
    // be served normally and show up in the record, instead of failing unnoticed.
    server.setDefaultResponse(html("<html><body>frame</body></html>"));
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(obtain(&proof), Outcome {});
    EXPECT_EQ(proof, WebLoginProof::turnstile(u"tok-123"_qs));
    // The proof alone would not show this, since the page posts its token with or without the
    // frame.
    EXPECT_FALSE(targets().contains("/frame"));
}

TEST_F(LoginChallengeWindowTest, APageAtAnotherAddressCannotPost)
{
    // The page moves its own address away from the verification page before it posts.
    server.enqueue(html(verificationPage("history.pushState({}, '', '/elsewhere');")));
    std::optional<WebLoginProof> proof;
    CancellationToken token;
    // pushState changes the address without loading anything, and the token follows 700 ms later
    // from the wrong address. As it is ignored, nothing but this cancellation ends the call, and
    // the proof stays empty.
    QTimer::singleShot(4000, [token] { token.cancel(); });
    EXPECT_EQ(obtain(&proof, {}, token), message(kCancelledChinese, kCancelledEnglish));
    EXPECT_FALSE(proof);
}

TEST_F(LoginChallengeWindowTest, ANavigationAwayFromThePageIsRefused)
{
    // Same path and same server, but under another host name, which is enough to have the move
    // refused. The first page stays in place and its timer still posts the token.
    server.enqueue(html(verificationPage("location.href = 'http://localhost:" + QByteArray::number(server.port())
        + "/v1/membership/login/challenge?language=en';")));
    // A different token tells the two pages apart: "tok-other" in the proof would mean that the
    // navigation went through.
    server.setDefaultResponse(html(verificationPage("", "tok-other")));
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(obtain(&proof), Outcome {});
    EXPECT_EQ(proof, WebLoginProof::turnstile(u"tok-123"_qs));
    // One request in all, so the move was stopped before it reached the server, not after the
    // answer came.
    EXPECT_EQ(targets().size(), 1);
}

TEST_F(LoginChallengeWindowTest, AServiceWithoutAnHttpsAddressShowsNoWindow)
{
    // Plain http on a host that is not local. The call fails before any window is made, so no
    // response is queued and onPresented never sets the window pointer.
    settings.serviceBaseURL = QUrl(QStringLiteral("http://account.example"));
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(obtain(&proof), message("安全验证服务尚未配置。", "Security verification is not configured."));
    EXPECT_TRUE(window.isNull());
}

TEST_F(LoginChallengeWindowTest, AHelperThatStopsLeavesTheBrowserVerificationOnOffer)
{
    // This page posts nothing. Its finished load alone brings the window to verifying, which is
    // the moment the helper is killed.
    server.enqueue(html("<html><body>waiting</body></html>"));
    std::optional<WebLoginProof> proof;
    QString detail;
    bool offersBrowser = false;
    EXPECT_EQ(obtain(&proof,
                  [this, &detail, &offersBrowser](LoginChallengeWindow* shown) {
                      // SIGKILL cannot be caught, so the helper has no chance to report its end.
                      // The window has to notice it from the loss of the process.
                      onFirst(shown, LoginChallengeWindow::State::verifying,
                          [this] { ::kill(static_cast<pid_t>(helper), SIGKILL); });
                      onFirst(shown, LoginChallengeWindow::State::failed, [shown, &detail, &offersBrowser] {
                          detail = shown->detailText();
                          // The view is asked for afresh, because the one the helper served may
                          // have been replaced after it ended.
                          offersBrowser = shown->view()->onUseBrowser != nullptr;
                          shown->cancelVerification();
                      });
                  }),
        message(kCancelledChinese, kCancelledEnglish));
    // Not a silent cancel: the window says what happened and waits for the user.
    EXPECT_EQ(detail,
        accountText("安全验证页面已停止响应，请重试或改用浏览器。",
            "The verification page stopped responding. Retry or use your browser."));
    EXPECT_TRUE(offersBrowser);
}

TEST_F(LoginChallengeWindowTest, APageThatIsNotHtmlFails)
{
    // The status is 200, so the failure comes from the content type and not from an HTTP error.
    server.enqueue(ChatStubServer::Response::json(200, R"({"not":"a page"})"));
    std::optional<WebLoginProof> proof;
    QString detail;
    EXPECT_EQ(obtain(&proof,
                  [&detail](LoginChallengeWindow* shown) {
                      QObject::connect(shown, &LoginChallengeWindow::stateChanged, shown, [shown, &detail] {
                          if (shown->state() != LoginChallengeWindow::State::failed)
                              return;
                          detail = shown->detailText();
                          // Put off to the next turn so that the window is not cancelled from
                          // within its own signal.
                          QTimer::singleShot(0, shown, [shown] { shown->cancelVerification(); });
                      });
                  }),
        message(kCancelledChinese, kCancelledEnglish));
    EXPECT_EQ(detail,
        accountText("安全验证页面无法加载，邮件尚未发送。请重试或改用浏览器。",
            "The verification page could not load. No email was sent. Retry or use your browser."));
}

TEST_F(LoginChallengeWindowTest, ThePageCanGiveWayToTheBrowser)
{
    // Made-up values in the form the service uses: three letters and 43 characters. They come back
    // in the proof, so each has its own filler letter to show that they are not swapped.
    const QString flowID = u"vbf"_qs + QString(43, u'F');
    const QString secret = u"vps"_qs + QString(43, u's');
    const QString page = u"https://127.0.0.1/v1/membership/login/challenge?flow="_qs + flowID + u"&language=en"_qs;
    // Four responses are used in this order: the page that reports an error, the start of the
    // browser flow, a poll that is still pending and a poll that is verified.
    server.enqueue(
        html("<html><body><script>window.webkit.messageHandlers.loginChallenge.postMessage({status: 'error'});"
             "</script></body></html>"));
    server.enqueue(json(
        200, {{u"flowID"_qs, flowID}, {u"pollSecret"_qs, secret}, {u"browserURL"_qs, page}, {u"expiresIn"_qs, 300}}));
    server.enqueue(json(200, {{u"status"_qs, u"pending"_qs}}));
    server.enqueue(json(200, {{u"status"_qs, u"verified"_qs}}));

    QList<QUrl> opened;
    QString failedDetail;
    LoginChallengeWindow::Options options;
    options.openBrowser = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    // Shortens the pause between polls. It still leaves 0.2 seconds in which the second
    // useBrowser() can run before the flow is verified.
    options.browserDelay = [](CancellationToken token) { return sleepFor(0.2, std::move(token)); };
    std::optional<WebLoginProof> proof;
    const Outcome outcome = obtain(
        &proof,
        [&failedDetail](LoginChallengeWindow* shown) {
            // The page's "error" status leads to failed, and from there the driver does what the
            // button for the browser would do.
            onFirst(shown, LoginChallengeWindow::State::failed, [shown, &failedDetail] {
                failedDetail = shown->detailText();
                shown->useBrowser();
            });
            // Pressing it again while the browser works opens the same page, with no new flow.
            onFirst(shown, LoginChallengeWindow::State::waitingForBrowser, [shown] { shown->useBrowser(); });
        },
        {}, options);

    EXPECT_EQ(outcome, Outcome {});
    EXPECT_EQ(proof, WebLoginProof::browser(flowID, secret));
    EXPECT_EQ(failedDetail,
        accountText("安全验证暂时不可用，邮件尚未发送。请重试或改用浏览器。",
            "Verification is unavailable. No email was sent. Retry or use your browser."));
    // The same address twice: once when the flow started and once for the repeated press.
    EXPECT_EQ(opened, (QList<QUrl> {QUrl(page), QUrl(page)}));
    const QList<QByteArray> sent = targets();
    // The page, one start and two polls. A repeated press that began a new flow would add a second
    // start here.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[1], "/v1/membership/login/browser/start");
    EXPECT_EQ(sent[2], "/v1/membership/login/browser/status");
    EXPECT_EQ(sent[3], "/v1/membership/login/browser/status");
}

TEST_F(LoginChallengeWindowTest, APageThatNeverSaysReadyTimesOut)
{
    server.enqueue(html("<html><body>no message</body></html>"));
    LoginChallengeWindow::Options options;
    // Differs from the default, so obtain() keeps it instead of putting in its three minutes.
    options.loadTimeout = std::chrono::milliseconds(1500);
    QString detail;
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(obtain(
                  &proof,
                  [&detail](LoginChallengeWindow* shown) {
                      onFirst(shown, LoginChallengeWindow::State::failed, [shown, &detail] {
                          detail = shown->detailText();
                          shown->cancelVerification();
                      });
                  },
                  {}, options),
        message(kCancelledChinese, kCancelledEnglish));
    EXPECT_EQ(detail,
        accountText("安全验证加载超时，邮件尚未发送。请重试或改用浏览器。",
            "Verification took too long to load. No email was sent. Retry or use your browser."));
}

TEST_F(LoginChallengeWindowTest, ClosingTheParentOrCancellingTheCallerCancels)
{
    // A default response serves both calls in this test. Its page posts nothing, so neither call
    // can end with a proof.
    server.setDefaultResponse(html("<html><body>waiting</body></html>"));
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    LoginChallengeWindow::Options options;
    options.parent = &parent;
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(obtain(
                  &proof,
                  [&parent](LoginChallengeWindow*) { QTimer::singleShot(300, &parent, [&parent] { parent.close(); }); },
                  {}, options),
        message(kCancelledChinese, kCancelledEnglish));

    // A caller already cancelled: the window shows and closes again at once.
    CancellationToken cancelled;
    cancelled.cancel();
    bool shownOnce = false;
    EXPECT_EQ(obtain(
                  &proof, [&shownOnce](LoginChallengeWindow*) { shownOnce = true; }, cancelled),
        message(kCancelledChinese, kCancelledEnglish));
    // The driver's flag shows that the window was presented even though the token was cancelled
    // beforehand.
    EXPECT_TRUE(shownOnce);
}

TEST_F(LoginChallengeWindowTest, WithoutAWebEngineTheBrowserVerifiesAtOnce)
{
    // Establishes that the engine could start here, so the browser route below is due to the
    // option alone and not to this machine.
    EXPECT_TRUE(LoginChallengeWindow::webEngineCanStart());
    const QString flowID = u"vbf"_qs + QString(43, u'A');
    const QString secret = u"vps"_qs + QString(43, u'B');
    const QString page = u"https://127.0.0.1/v1/membership/login/challenge?language=en&flow="_qs + flowID;
    // Only the answers for the browser flow are queued, one start and one poll, as no page is to
    // be fetched.
    server.enqueue(json(
        200, {{u"flowID"_qs, flowID}, {u"pollSecret"_qs, secret}, {u"browserURL"_qs, page}, {u"expiresIn"_qs, 300}}));
    server.enqueue(json(200, {{u"status"_qs, u"verified"_qs}}));
    LoginChallengeWindow::Options options;
    options.webEngineAvailable = false;
    QList<QUrl> opened;
    options.openBrowser = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    // With a single verified answer one short pause is enough to finish the flow.
    options.browserDelay = [](CancellationToken token) { return sleepFor(0.05, std::move(token)); };
    std::optional<WebLoginProof> proof;
    EXPECT_EQ(obtain(&proof, {}, {}, options), Outcome {});
    EXPECT_EQ(proof, WebLoginProof::browser(flowID, secret));
    EXPECT_EQ(opened, QList<QUrl> {QUrl(page)});
    // The whole record: the challenge page was never requested.
    EXPECT_EQ(
        targets(), (QList<QByteArray> {"/v1/membership/login/browser/start", "/v1/membership/login/browser/status"}));
}
