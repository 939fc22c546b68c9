// The verification window's state machine against a view of the test's own: no web engine, no
// helper. The view records what the window asks of it and lets the test play the page's events.
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "account-web/LoginChallengeWindow.h"
#include "account/WebMembershipBillingClient.h"

using namespace AccountTest;

namespace {

// Stands in for the page: the overrides record what the window asks, while a test plays the page
// by calling the handlers inherited from the base, such as onScriptMessage or onPageFailed. Values
// hold only the latest call; the counters add up over the view's life.
class RecordingView : public LoginChallengeView {
public:
    void present(const Presentation& shown) override { presentation = shown; }
    void render(const Rendering& shown) override { rendering = shown; }
    // Keeps the id and key of this load because a test must hand them back to be heard as the
    // current page. A second load overwrites both, so an older load can then only be imitated by a
    // different number, such as navigation - 1.
    void load(quint64 id, const QString& key) override
    {
        navigation = id;
        nonce = key;
        ++loads;
    }
    void stop() override { ++stops; }
    void close() override { ++closes; }

    // Stays empty until present() is called, so a test can tell a view that was never shown from
    // one shown with default values.
    std::optional<Presentation> presentation;
    Rendering rendering;
    quint64 navigation = 0;
    QString nonce;
    int loads = 0;
    int stops = 0;
    int closes = 0;
};

const char* const kCancelledChinese = "已取消安全验证，邮件尚未发送。";
const char* const kCancelledEnglish = "Security verification was canceled. No email was sent.";

// The expected texts go through accountText just like a message built from both wordings, so the
// comparisons do not depend on the language the tests run in.
QString loadTimeoutText()
{
    return accountText("安全验证加载超时，邮件尚未发送。请重试或改用浏览器。",
        "Verification took too long to load. No email was sent. Retry or use your browser.");
}

QString couldNotLoadText()
{
    return accountText("安全验证页面无法加载，邮件尚未发送。请重试或改用浏览器。",
        "The verification page could not load. No email was sent. Retry or use your browser.");
}

QString couldNotConnectText()
{
    return accountText("无法连接安全验证服务，邮件尚未发送。请重试或改用浏览器。",
        "Could not connect to verification. No email was sent. Retry or use your browser.");
}

class LoginChallengeStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to listen before the settings are made from it. A failed ASSERT in SetUp
        // also keeps the test body from running.
        ASSERT_TRUE(server.listen());
        settings = stubSettings(server);
    }

    // No event loop runs once the test body has returned, so objects given to deleteLater would
    // otherwise stay. They are deleted here, while the server and settings of the fixture still
    // exist.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Runs the entry point with a RecordingView; `driver` plays the page once the window shows.
    Outcome obtain(std::optional<WebLoginProof>* proof,
        std::function<void(LoginChallengeWindow*, RecordingView*)> driver, LoginChallengeWindow::Options options = {})
    {
        WebMembershipBillingClient client(settings);
        // Set for every caller, so the page route is taken whether or not this machine has a
        // usable web engine.
        options.webEngineAvailable = true;
        // Declines to open anything unless the test brings its own function, so no real browser
        // starts during a run.
        if (!options.openBrowser)
            options.openBrowser = [](const QUrl&) { return false; };
        // The window gets ownership through the unique_ptr, and the fixture keeps only a plain
        // pointer. That pointer is good just as long as the window holds on to the view.
        options.makeView = [this] {
            auto made = std::make_unique<RecordingView>();
            view = made.get();
            return made;
        };
        // The driver waits for the next turn of the event loop, when onPresented has returned and
        // the window is done with showing itself. With the window as the timer's context, the
        // driver is dropped if the window is deleted first.
        options.onPresented = [this, driver](LoginChallengeWindow* shown) {
            window = shown;
            QTimer::singleShot(0, shown, [this, shown, driver] { driver(shown, view); });
        };
        // run() turns the event loop until the call ends, so every driver must bring about a
        // token, a close or a cancellation, or the test hangs. The client above is a local and
        // outlives the call for the same reason.
        return outcomeOf(
            [&] { *proof = run(LoginChallengeWindow::obtainProof(u"a@b.co"_qs, client, settings, {}, options)); });
    }

    QUrl page() const { return window->pageURL(); }

    ChatStubServer server;
    AccountServiceSettings settings;
    // Becomes null by itself when the window is deleted, unlike the plain view pointer below.
    QPointer<LoginChallengeWindow> window;
    RecordingView* view = nullptr;
};

// Builds the body of a page message. A key given twice keeps its last value, since insert()
// replaces.
QVariantMap body(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap map;
    for (const auto& [key, value] : entries)
        map.insert(key, value);
    return map;
}

}  // namespace

TEST_F(LoginChallengeStateTest, OnlyAWellFormedTokenFromTheLoadedPageEndsTheCall)
{
    // 2048 characters is the longest token taken: this one ends the call, while the same text with
    // one more character is ignored below.
    const QString longest(2048, u'x');
    std::optional<WebLoginProof> proof;
    QList<LoginChallengeWindow::State> states;
    const Outcome outcome = obtain(&proof, [&states, &longest](LoginChallengeWindow* shown, RecordingView* page) {
        ASSERT_EQ(page->loads, 1);
        const QUrl url = shown->pageURL();
        const QString nonce = page->nonce;
        // The page's "ready" brings the window to verifying, which is the first entry in states.
        // The second entry is read after the ignored messages and must be the same.
        page->onScriptMessage(nonce, url, body({{u"status"_qs, u"ready"_qs}}));
        states.append(shown->state());
        // Each of these is ignored and the window keeps waiting.
        page->onScriptMessage(nonce, url, body({{u"token"_qs, QString(2049, u'x')}}));
        // An empty token is no proof, and neither is a token that shares its body with a status.
        page->onScriptMessage(nonce, url, body({{u"token"_qs, QString()}}));
        page->onScriptMessage(nonce, url, body({{u"token"_qs, u"t"_qs}, {u"status"_qs, u"ready"_qs}}));
        // The address is right but the key is not: first one that load() never handed out, then
        // none at all.
        page->onScriptMessage(u"another-load"_qs, url, body({{u"token"_qs, u"stolen"_qs}}));
        page->onScriptMessage(QString(), url, body({{u"token"_qs, u"stolen"_qs}}));
        // Here the key is right and the address differs by one added query item, so the message
        // does not count as coming from the loaded page.
        page->onScriptMessage(nonce, QUrl(url.toString() + u"&x=1"_qs), body({{u"token"_qs, u"moved"_qs}}));
        states.append(shown->state());
        page->onScriptMessage(nonce, url, body({{u"token"_qs, longest}}));
        // After the result nothing more is taken.
        page->onScriptMessage(nonce, url, body({{u"token"_qs, u"late"_qs}}));
    });
    EXPECT_EQ(outcome, Outcome {});
    // The value shows which message won. Had an earlier one been taken, the proof would hold "t",
    // "stolen" or "moved" instead of the 2048 characters, and "late" if the result could be
    // replaced.
    EXPECT_EQ(proof, WebLoginProof::turnstile(longest));
    EXPECT_EQ(states, (QList {LoginChallengeWindow::State::verifying, LoginChallengeWindow::State::verifying}));
}

// Plays each case in a window of its own. A failure of the current load gives one of two texts, by
// whether the flag passed to onPageFailed is true (404) or false (-105). The code -3 and a failure
// under an older id leave the window waiting.
TEST_F(LoginChallengeStateTest, NavigationOutcomesOfTheActiveLoadOnlyCount)
{
    struct Case {
        const char* name;
        std::function<void(RecordingView*)> play;
        std::optional<QString> detail;  // nothing: still waiting
    };
    const QList<Case> cases {
        {"a finished HTML page", [](RecordingView* v) { v->onPageFinished(v->navigation, true); }, std::nullopt},
        {"a finished page that is not HTML", [](RecordingView* v) { v->onPageFinished(v->navigation, false); },
            couldNotLoadText()},
        {"an HTTP error", [](RecordingView* v) { v->onPageFailed(v->navigation, true, 404); }, couldNotLoadText()},
        {"a network failure", [](RecordingView* v) { v->onPageFailed(v->navigation, false, -105); },
            couldNotConnectText()},
        {"a stopped load", [](RecordingView* v) { v->onPageFailed(v->navigation, false, -3); }, std::nullopt},
        {"an older load's failure", [](RecordingView* v) { v->onPageFailed(v->navigation - 1, false, -105); },
            std::nullopt},
        {"the page's process ending after it showed",
            [](RecordingView* v) {
                // The page finishes first, so the process ends behind a page that was already on
                // view.
                v->onPageFinished(v->navigation, true);
                v->onPageProcessEnded(false);
            },
            accountText("安全验证页面已停止响应，请重试或改用浏览器。",
                "The verification page stopped responding. Retry or use your browser.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WebLoginProof> proof;
        std::optional<QString> detail;
        LoginChallengeWindow::State state {};
        const Outcome outcome = obtain(&proof, [&c, &detail, &state](LoginChallengeWindow* shown, RecordingView* v) {
            // Retry once, so that an older navigation exists.
            shown->loadPage();
            c.play(v);
            state = shown->state();
            // The detail is read only in the failed state, so an empty value means that the case
            // left the window waiting.
            if (state == LoginChallengeWindow::State::failed)
                detail = shown->detailText();
            // No case delivers a token, so each one is ended by closing the view. That is why the
            // outcome below is the cancellation for all of them, failed or not.
            v->onClosed();
        });
        EXPECT_EQ(outcome, message(kCancelledChinese, kCancelledEnglish));
        EXPECT_EQ(detail, c.detail);
        if (!c.detail)
            EXPECT_NE(state, LoginChallengeWindow::State::failed);
    }
}

// Finishing the load is not enough: the page must also say "ready" before the time-out. The driver
// finishes the page, never sends the message and waits for the failure.
TEST_F(LoginChallengeStateTest, APageThatNeverSaysReadyFailsAfterTheLoadTimeOut)
{
    LoginChallengeWindow::Options options;
    options.loadTimeout = std::chrono::milliseconds(200);
    std::optional<WebLoginProof> proof;
    LoginChallengeView::Rendering verifying;
    LoginChallengeView::Rendering failed;
    RecordingView* seen = nullptr;
    const Outcome outcome = obtain(
        &proof,
        [&](LoginChallengeWindow* shown, RecordingView* v) {
            seen = v;
            v->onPageFinished(v->navigation, true);
            // Copied now, because the next render() replaces the view's record.
            verifying = v->rendering;
            QObject::connect(shown, &LoginChallengeWindow::stateChanged, shown, [&, shown, v] {
                if (shown->state() != LoginChallengeWindow::State::failed)
                    return;
                failed = v->rendering;
                // The close is put off to the next turn because this code runs inside the window's
                // own stateChanged signal, where ending the window would interrupt its change of
                // state.
                QTimer::singleShot(0, shown, [v] { v->onClosed(); });
            });
        },
        options);
    EXPECT_EQ(outcome, message(kCancelledChinese, kCancelledEnglish));
    // The page shows while verifying, without the spinner; the failure hides it again.
    EXPECT_TRUE(verifying.showsPage);
    EXPECT_FALSE(verifying.spinning);
    EXPECT_EQ(failed.detail, loadTimeoutText());
    EXPECT_FALSE(failed.showsPage);
    EXPECT_TRUE(failed.browserEnabled);
    // Only the pointer's value is checked. The view belonged to the window and may be gone by now,
    // so it must not be read through this pointer.
    ASSERT_NE(seen, nullptr);
}

TEST_F(LoginChallengeStateTest, TheWindowIsPlacedOverItsParentAndClosedOnceWithTheResult)
{
    QWidget parent;
    parent.setGeometry(100, 100, 600, 400);
    parent.show();
    LoginChallengeWindow::Options options;
    options.parent = &parent;
    std::optional<WebLoginProof> proof;
    std::optional<LoginChallengeView::Presentation> presentation;
    // -1 stands for a finished signal that never came, which differs from a signal that came
    // before any close (0).
    int closesAtResult = -1;
    const Outcome outcome = obtain(
        &proof,
        [&](LoginChallengeWindow* shown, RecordingView* v) {
            // Copied while the view exists, since the checks run after the call has ended.
            presentation = v->presentation;
            // Reads the close count at the moment of the result, so the 1 expected below means the
            // view was closed before finished was emitted, and just once.
            QObject::connect(shown, &LoginChallengeWindow::finished, shown, [&, v] { closesAtResult = v->closes; });
            // Closing the parent is what cancels here; the test does not touch the window itself.
            parent.close();
            // A second cancellation does nothing.
            v->onClosed();
        },
        options);
    EXPECT_EQ(outcome, message(kCancelledChinese, kCancelledEnglish));
    ASSERT_TRUE(presentation);
    // For a parent without a frame the centre of (100, 100, 600 x 400) is (399, 299), as QRect
    // rounds down, and the expected position is (179, 139). The parent is only hidden by close(),
    // so its geometry can still be read.
    EXPECT_EQ(presentation->position, parent.frameGeometry().center() - QPoint(220, 160));
    EXPECT_EQ(presentation->title, accountText("安全验证", "Security verification"));
    EXPECT_TRUE(presentation->withPage);
    EXPECT_EQ(closesAtResult, 1);
}

// Each address carries over 120,000 characters of path and query, so keeping them whole would let
// a page fill the memory. The summary counts every refusal but keeps only the latest origins, each
// limited in length.
TEST_F(LoginChallengeStateTest, RefusedAddressesAreKeptAsABoundedSummary)
{
    // A page that keeps adding blocked frames with very long addresses.
    const QString padding(60'000, u'a');
    qint64 count = 0;
    QStringList origins;
    std::optional<WebLoginProof> proof;
    const Outcome outcome = obtain(&proof, [&](LoginChallengeWindow* shown, RecordingView* page) {
        for (int i = 0; i < 2000; ++i)
            page->onRefused(QUrl(u"https://frame%1.example/"_qs.arg(i) + padding + u"?q="_qs + padding));
        // The scheme alone has 600 characters, so this origin stays too long even without its
        // path. It tests the cut to kMaxOriginLength, which the short frame origins never reach.
        page->onRefused(QUrl(QString(600, u's') + u"://h.example/"_qs + padding));
        count = shown->refused().count;
        origins = shown->refused().recentOrigins;
        shown->cancelVerification();
    });
    EXPECT_EQ(outcome, message(kCancelledChinese, kCancelledEnglish));
    // 2000 frames and the one long address. Of these the last eight remain: frames 1993 to 1999 at
    // index 0 to 6, then the shortened origin at index 7. The path and query are gone from the
    // kept entries.
    EXPECT_EQ(count, 2001);
    ASSERT_EQ(origins.size(), LoginChallengeWindow::RefusedSummary::kKeptOrigins);
    EXPECT_EQ(origins.first(), u"https://frame1993.example"_qs);
    EXPECT_EQ(origins.at(6), u"https://frame1999.example"_qs);
    EXPECT_EQ(origins.last().size(), LoginChallengeWindow::RefusedSummary::kMaxOriginLength);
}

TEST_F(LoginChallengeStateTest, AViewThatStopsLeavesAWindowThatOffersTheBrowser)
{
    const QString stoppedText = accountText("安全验证页面已停止响应，请重试或改用浏览器。",
        "The verification page stopped responding. Retry or use your browser.");
    RecordingView* browserView = nullptr;
    LoginChallengeWindow::Options options;
    // The window asks for this second view once the first has stopped. As with makeView, ownership
    // moves to the window and the test keeps a plain pointer.
    options.makeBrowserView = [&browserView] {
        auto made = std::make_unique<RecordingView>();
        browserView = made.get();
        return std::unique_ptr<LoginChallengeView>(std::move(made));
    };
    QString detail;
    // Starts as a state other than the expected one, so the last check cannot pass if the driver
    // never gets that far.
    LoginChallengeWindow::State afterRetry = LoginChallengeWindow::State::loading;
    std::optional<WebLoginProof> proof;
    const Outcome outcome = obtain(
        &proof,
        [&](LoginChallengeWindow* shown, RecordingView* page) {
            // The helper showing the page ends without the user closing anything.
            page->onStopped();
            ASSERT_TRUE(browserView);
            // The window has changed over to the new view. From here on the test speaks only
            // through browserView, as the first view may no longer exist.
            EXPECT_EQ(shown->view(), browserView);
            ASSERT_TRUE(browserView->presentation);
            EXPECT_FALSE(browserView->presentation->withPage);
            EXPECT_EQ(shown->state(), LoginChallengeWindow::State::failed);
            detail = browserView->rendering.detail;
            // Retry now goes to the browser: no page can load any more.
            browserView->onRetry();
            afterRetry = shown->state();
            EXPECT_EQ(browserView->loads, 0);
            browserView->onClosed();
        },
        options);
    EXPECT_EQ(outcome, message(kCancelledChinese, kCancelledEnglish));
    EXPECT_EQ(detail, stoppedText);
    EXPECT_EQ(afterRetry, LoginChallengeWindow::State::openingBrowser);
}

// Calls the entry point directly, since obtain() would supply a page view and declare the engine
// available. With a helper path that does not exist, the window has to start with the browser
// view.
TEST_F(LoginChallengeStateTest, WithoutTheHelperProgramTheBrowserVerifiesAtOnce)
{
    WebMembershipBillingClient client(settings);
    LoginChallengeWindow::Options options;
    options.helperProgram = QStringLiteral("/nonexistent/vantorel-verification-helper");
    options.openBrowser = [](const QUrl&) { return false; };
    RecordingView* browserView = nullptr;
    options.makeBrowserView = [&browserView] {
        auto made = std::make_unique<RecordingView>();
        browserView = made.get();
        return std::unique_ptr<LoginChallengeView>(std::move(made));
    };
    std::optional<LoginChallengeWindow::State> shownState;
    options.onPresented = [&](LoginChallengeWindow* shown) {
        QTimer::singleShot(0, shown, [&, shown] {
            // Read before the cancellation, which ends the window and would hide the state it
            // started in.
            shownState = shown->state();
            shown->cancelVerification();
        });
    };
    std::optional<WebLoginProof> proof;
    const Outcome outcome = outcomeOf(
        [&] { proof = run(LoginChallengeWindow::obtainProof(u"a@b.co"_qs, client, settings, {}, options)); });
    EXPECT_EQ(outcome, message(kCancelledChinese, kCancelledEnglish));
    ASSERT_TRUE(browserView);
    ASSERT_TRUE(browserView->presentation);
    EXPECT_FALSE(browserView->presentation->withPage);
    EXPECT_EQ(browserView->loads, 0);
    // The browser flow started at once.
    EXPECT_EQ(shownState, LoginChallengeWindow::State::openingBrowser);
}
