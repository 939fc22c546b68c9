/*
 * Drives one security verification from showing the window to a single outcome: a proof or an
 * exception. obtainProof() picks the view, creates the window and waits for its finished signal;
 * present() starts either the page load or the browser flow, and user, page and timer events move
 * m_state through render(). Retry, failure and finish each raise m_generation and cancel the
 * running browser task, so results of an earlier attempt are recognised and dropped. finish() is
 * the one place that delivers the outcome, and m_finished makes it do so once.
 */
#include "account-web/LoginChallengeWindow.h"

#include <utility>

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRandomGenerator>
#include <QScreen>
#include <QWidget>

#include <qcoro/qcorosignal.h>

#include "account-web/LoginChallengeBrowserView.h"
#include "account-web/LoginChallengeHelperView.h"
#include "account/AccountText.h"
#include "account/BrowserLoginPollingError.h"
#include "account/LoginChallengePolicy.h"
#include "account/WebMembershipError.h"
#include "platform/WindowSystemBackend.h"

namespace {

constexpr int kContentWidthPoints = 440;
constexpr int kContentHeightPoints = 320;
constexpr int kAbortedLoadCode = -3;  // the web engine's code for a stopped or replaced load

QString loadingDetail()
{
    return accountText("验证完成后才会发送邮件。加载失败可重试或改用浏览器。",
        "Your email code is sent after verification. Retry or use your browser if loading fails.");
}

QString cancelledText()
{
    return accountText("已取消安全验证，邮件尚未发送。", "Security verification was canceled. No email was sent.");
}

QString makeNonce()
{
    // Two random 64-bit numbers in hex, at most 32 digits; leading zeros are not written, so the
    // length can vary.
    return QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

}  // namespace

LoginChallengeWindow::LoginChallengeWindow(
    QUrl pageURL, QString email, WebMembershipBilling& billing, AccountServiceSettings settings, Options options)
    : m_pageURL(std::move(pageURL))
    , m_email(std::move(email))
    , m_billing(billing)
    , m_settings(std::move(settings))
    , m_options(std::move(options))
{
    if (!m_options.openBrowser)
        m_options.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!m_options.browserDelay)
        m_options.browserDelay = BrowserLoginVerifier::standardDelay();
    // An answer given in the options wins over the search for the engine's executable.
    m_withPage = m_options.webEngineAvailable.value_or(webEngineCanStart());
    if (m_options.makeView) {
        m_view = m_options.makeView();
    } else {
        auto view = std::make_unique<LoginChallengeHelperView>(m_options.helperProgram);
        m_view = std::move(view);
    }
    connectView();

    m_timeout.setSingleShot(true);
    // The message is read when the timer fires, so it is the one scheduleTimeout() stored last.
    connect(&m_timeout, &QTimer::timeout, this, [this] { showFailure(m_timeoutMessage); });

    // The view is not presented yet, and the helper view drops commands before its start.
    // present() therefore renders m_rendering once more.
    render(State::loading);
}

LoginChallengeWindow::~LoginChallengeWindow()
{
    // Destroying an unfinished window cancels its work and closes the view but calls no completion
    // and emits no finished signal.
    if (m_browserTask)
        m_browserTask->cancel();
    if (m_parentWindow)
        m_parentWindow->removeEventFilter(this);
    if (m_view)
        m_view->close();
}

void LoginChallengeWindow::connectView()
{
    // The callbacks hold a weak pointer, so one that comes after the window's deletion does
    // nothing.
    const QPointer<LoginChallengeWindow> self(this);
    m_view->onPageFinished = [self](quint64 navigation, bool htmlDocument) {
        if (self)
            self->pageDidFinish(navigation, htmlDocument);
    };
    m_view->onPageFailed = [self](quint64 navigation, bool httpError, int code) {
        if (self)
            self->pageDidFail(navigation, httpError, code);
    };
    m_view->onPageProcessEnded = [self](bool abnormal) {
        if (self)
            self->pageProcessDidTerminate(abnormal);
    };
    m_view->onScriptMessage = [self](const QString& nonce, const QUrl& shownURL, const QVariantMap& body) {
        if (self)
            self->handleScriptMessage(nonce, shownURL, body);
    };
    m_view->onRefused = [self](const QUrl& url) {
        if (self)
            self->m_refused.add(url);
    };
    m_view->onRetry = [self] {
        if (self)
            self->loadPage();
    };
    m_view->onUseBrowser = [self] {
        if (self)
            self->useBrowser();
    };
    // The close button (or Ctrl+W) of the window.
    m_view->onClosed = [self] {
        if (self)
            self->cancelVerification();
    };
    m_view->onStopped = [self] {
        if (self)
            self->viewStopped();
    };
}

void LoginChallengeWindow::viewStopped()
{
    if (m_finished)
        return;
    // This runs inside the old view's onStopped callback. Replacing m_view directly would destroy
    // that view while its code is still on the stack, so it is set aside in m_stoppedView.
    m_stoppedView = std::move(m_view);
    m_view = m_options.makeBrowserView ? m_options.makeBrowserView() : std::make_unique<LoginChallengeBrowserView>();
    // From here loadPage() takes the browser path and stopPage() does nothing, so it must be set
    // before the failure is shown.
    m_withPage = false;
    connectView();
    m_view->present(m_presentation);
    // Retry now starts the browser verification: there is no page to load any more.
    showFailure(accountText("安全验证页面已停止响应，请重试或改用浏览器。",
        "The verification page stopped responding. Retry or use your browser."));
}

void LoginChallengeWindow::RefusedSummary::add(const QUrl& url)
{
    // The count covers every refusal, while the list keeps just the latest kKeptOrigins of them.
    // What remains of an address is its scheme, host and port.
    ++count;
    // Only where it pointed: a page can make its addresses as long and as many as it likes.
    QString origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                         .toString(QUrl::FullyEncoded);
    // A host name alone can still be long, hence the limit on top of the removal above.
    origin.truncate(kMaxOriginLength);
    if (recentOrigins.size() == kKeptOrigins)
        recentOrigins.removeFirst();
    recentOrigins.append(origin);
}

QString LoginChallengeWindow::statusText() const
{
    return m_rendering.status;
}

QString LoginChallengeWindow::detailText() const
{
    return m_rendering.detail;
}

// Enters `state` and builds the whole rendering from it, so nothing of the state before is left
// over. A given message replaces the detail text and leaves the status line as it is.
void LoginChallengeWindow::render(State state, const std::optional<QString>& message)
{
    m_state = state;
    QString status;
    QString detail = loadingDetail();
    switch (state) {
    case State::loading:
        status = accountText("正在加载安全验证…", "Loading security verification…");
        break;
    case State::verifying:
        status = accountText("请完成安全验证", "Complete security verification");
        break;
    case State::failed:
        status = accountText("安全验证未完成", "Security verification is incomplete");
        break;
    case State::openingBrowser:
        status = accountText("正在打开浏览器…", "Opening your browser…");
        break;
    case State::waitingForBrowser:
        status = accountText("请在浏览器完成验证", "Complete verification in your browser");
        detail = accountText("完成后会自动返回发送验证码，无需复制链接或口令。",
            "We will send your email code when verification finishes. No copying required.");
        break;
    }
    m_rendering.status = status;
    m_rendering.detail = message.value_or(detail);
    // The page shows only while verifying; the shield stands in for it otherwise.
    m_rendering.showsPage = m_withPage && state == State::verifying;
    m_rendering.spinning = state == State::loading || state == State::openingBrowser
        || state == State::waitingForBrowser;
    // The button stays usable while waiting for the browser, since useBrowser() then opens the
    // same address again.
    m_rendering.browserEnabled = state != State::openingBrowser;
    if (!m_finished)
        m_view->render(m_rendering);
    emit stateChanged();
}

// Makes the running browser flow out of date. A flow begun at generation 4 finds 5 after a retry:
// openForVerifier() then opens nothing for it, and its result is dropped.
void LoginChallengeWindow::renewGeneration()
{
    ++m_generation;
}

bool LoginChallengeWindow::webEngineCanStart()
{
    const QString configured = qEnvironmentVariable("QTWEBENGINE_PROCESS_PATH");
    // A configured path decides alone: if it is not executable, the two usual places are not
    // tried.
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable();
    const QString installed = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)
        + QStringLiteral("/QtWebEngineProcess");
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess");
    return QFileInfo(installed).isExecutable() || QFileInfo(besideProgram).isExecutable();
}

void LoginChallengeWindow::stopPage()
{
    if (m_withPage)
        m_view->stop();
}

void LoginChallengeWindow::present(QWidget* parent, std::function<void(Outcome)> completion)
{
    m_completion = std::move(completion);
    LoginChallengeView::Presentation presentation;
    presentation.title = accountText("安全验证", "Security verification");
    presentation.retryTitle = accountText("重试", "Retry");
    presentation.browserTitle = accountText("在浏览器验证", "Verify in browser");
    presentation.pageURL = m_pageURL;
    presentation.botCheckHost = m_settings.botCheckHost;
    presentation.withPage = m_withPage;
    // Half of 440 by 320 is 220 by 160, so a parent centred at (960, 540) puts the window's
    // top-left corner at (740, 380).
    const QPoint half(kContentWidthPoints / 2, kContentHeightPoints / 2);
    if (parent) {
        m_parentWindow = parent;
        // Lets eventFilter() see the parent close, which cancels the verification.
        parent->installEventFilter(this);
        presentation.position = parent->frameGeometry().center() - half;
        // Only where the window system accepts a parent from another process; otherwise the id
        // stays 0 and the window has none to stay above.
        if (WindowSystemBackend::current().capabilities().foreignTransientParents)
            presentation.transientFor = parent->window()->winId();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        presentation.position = screen->availableGeometry().center() - half;
    }
    // Stored before the view is shown, because viewStopped() presents the replacement from this
    // copy and the view may stop at any time from then on. The copy has no page, as the
    // replacement cannot show one.
    m_presentation = presentation;
    m_presentation.withPage = false;
    m_view->present(presentation);
    m_view->render(m_rendering);
    if (m_options.onPresented)
        m_options.onPresented(this);
    // onPresented may have ended the verification already, and then nothing must be started.
    if (m_finished)
        return;
    // Without a web engine the browser verification is the only way.
    if (m_withPage)
        loadPage();
    else
        startBrowserFlow();
}

// Starts a fresh attempt, at first showing and on Retry. The timer, browser task and page of the
// attempt before are stopped first, so that nothing of it can act on the new one.
void LoginChallengeWindow::loadPage()
{
    if (m_finished)
        return;
    if (!m_withPage) {
        startBrowserFlow();
        return;
    }
    renewGeneration();
    m_timeout.stop();
    if (m_browserTask) {
        m_browserTask->cancel();
        m_browserTask.reset();
    }
    m_browserRecoveryURL.reset();
    // With 0 no navigation matches, so events of the old load that arrive while it is being
    // stopped are ignored.
    m_activeNavigation = 0;
    stopPage();
    render(State::loading);
    // Each load gets its own key, so a message posted by an earlier page no longer matches.
    m_nonce = makeNonce();
    // Numbers only go up and are not reused: if load 1 is replaced by load 2, a late event for 1
    // fails the comparison in pageDidFinish() and pageDidFail().
    m_activeNavigation = ++m_lastNavigation;
    m_view->load(m_activeNavigation, m_nonce);
    scheduleTimeout(m_options.loadTimeout,
        accountText("安全验证加载超时，邮件尚未发送。请重试或改用浏览器。",
            "Verification took too long to load. No email was sent. Retry or use your browser."));
}

void LoginChallengeWindow::scheduleTimeout(std::chrono::milliseconds delay, const QString& message)
{
    // The timer is stopped on every renewal of the generation, so a running one is current.
    m_timeout.stop();
    // One timer serves both the load and the wait after "ready"; a later call replaces the delay
    // and the message together.
    m_timeoutMessage = message;
    m_timeout.start(delay);
}

// Ends the current attempt but not the verification: the window stays open, no outcome is
// delivered, and the user can retry or switch to the browser.
void LoginChallengeWindow::showFailure(const QString& message)
{
    if (m_finished)
        return;
    renewGeneration();
    if (m_browserTask) {
        m_browserTask->cancel();
        m_browserTask.reset();
    }
    m_browserRecoveryURL.reset();
    m_timeout.stop();
    m_activeNavigation = 0;
    stopPage();
    render(State::failed, message);
}

void LoginChallengeWindow::pageDidFinish(quint64 navigation, bool htmlDocument)
{
    if (m_activeNavigation == 0 || navigation != m_activeNavigation || m_finished)
        return;
    // Set even if the document turns out not to be HTML: the engine has shown that it works here,
    // and pageProcessDidTerminate() asks no more than that.
    m_pageEverLoaded = true;
    if (!htmlDocument) {
        showFailure(accountText("安全验证页面无法加载，邮件尚未发送。请重试或改用浏览器。",
            "The verification page could not load. No email was sent. Retry or use your browser."));
        return;
    }
    // The load time-out keeps running until the page says it is ready.
    if (m_state == State::loading)
        render(State::verifying);
}

void LoginChallengeWindow::pageDidFail(quint64 navigation, bool httpError, int errorCode)
{
    // The comparison relies on loading and verifying being the first values of State; in later
    // states the page no longer matters. An aborted load is the result of stopping or replacing
    // it, so it is not shown as a failure.
    if (m_activeNavigation == 0 || navigation != m_activeNavigation || m_finished || m_state > State::verifying
        || errorCode == kAbortedLoadCode)
        return;
    if (httpError) {
        showFailure(accountText("安全验证页面无法加载，邮件尚未发送。请重试或改用浏览器。",
            "The verification page could not load. No email was sent. Retry or use your browser."));
        return;
    }
    showFailure(accountText("无法连接安全验证服务，邮件尚未发送。请重试或改用浏览器。",
        "Could not connect to verification. No email was sent. Retry or use your browser."));
}

void LoginChallengeWindow::pageProcessDidTerminate(bool abnormal)
{
    // Once the verification has failed or moved to the browser, the end of the page's process
    // changes nothing.
    if (m_finished || m_state > State::verifying)
        return;
    // A web engine that never showed a page cannot run here: the browser takes over.
    if (abnormal && !m_pageEverLoaded) {
        useBrowser();
        return;
    }
    showFailure(accountText("安全验证页面已停止响应，请重试或改用浏览器。",
        "The verification page stopped responding. Retry or use your browser."));
}

// A message has to pass the state, the key, the page address and the parser in turn. One that
// fails a test is ignored without a word, so a stray message can neither complete the verification
// nor make it fail.
void LoginChallengeWindow::handleScriptMessage(const QString& nonce, const QUrl& shownURL, const QVariantMap& body)
{
    if (m_finished || m_state > State::verifying)
        return;
    // finish() clears the key, and an empty one must not match a message that carries none.
    if (m_nonce.isEmpty() || nonce != m_nonce)
        return;
    // Checked on every message: the page shown now must still be the verification page.
    if (!LoginChallengePolicy::isChallengePage(shownURL, m_pageURL))
        return;
    const std::optional<LoginChallengePolicy::Message> message = LoginChallengePolicy::parseMessage(body);
    if (!message)
        return;
    switch (message->kind) {
    case LoginChallengePolicy::Message::Kind::token:
        finish(WebLoginProof::turnstile(message->token));
        return;
    case LoginChallengePolicy::Message::Kind::ready:
        render(State::verifying);
        // Replaces the load time-out, so the user gets the full readyTimeout from this moment;
        // another "ready" starts it again.
        scheduleTimeout(m_options.readyTimeout,
            accountText(
                "安全验证已超时，邮件尚未发送。请重试。", "Verification timed out. No email was sent. Please retry."));
        return;
    case LoginChallengePolicy::Message::Kind::failed:
        showFailure(accountText("安全验证暂时不可用，邮件尚未发送。请重试或改用浏览器。",
            "Verification is unavailable. No email was sent. Retry or use your browser."));
        return;
    }
}

void LoginChallengeWindow::useBrowser()
{
    if (m_finished)
        return;
    // The address is already open and the flow is waiting for it, so it is opened once more.
    // Starting over would cancel that flow and the verification the user may be in the middle of.
    if (m_browserRecoveryURL && m_state == State::waitingForBrowser) {
        if (!m_options.openBrowser(*m_browserRecoveryURL))
            showFailure(accountText("无法打开浏览器，请重试。", "Could not open your browser. Try again."));
        return;
    }
    startBrowserFlow();
}

void LoginChallengeWindow::startBrowserFlow()
{
    if (m_finished)
        return;
    renewGeneration();
    // Taken after the renewal, so this flow counts as current until the next one.
    const quint64 generation = m_generation;
    m_timeout.stop();
    if (m_browserTask)
        m_browserTask->cancel();
    m_activeNavigation = 0;
    stopPage();
    render(State::openingBrowser);
    m_browserTask = CancellationToken();
    // The task is not awaited: a QCoro task starts at once and runs on when the returned object is
    // dropped. The weak pointer, the generation and the token are what tie it to this window.
    runBrowserFlow(QPointer<LoginChallengeWindow>(this), generation, *m_browserTask);
}

bool LoginChallengeWindow::openForVerifier(const QUrl& url, quint64 generation)
{
    // The verifier may ask for the browser after the user has retried or cancelled; false tells it
    // that nothing was opened.
    if (m_generation != generation || m_finished)
        return false;
    if (!m_options.openBrowser(url))
        return false;
    // Kept only once the browser has opened, for useBrowser() to open again.
    m_browserRecoveryURL = url;
    render(State::waitingForBrowser);
    return true;
}

// The parameters are taken by value because they must live in the coroutine across its waits,
// during which the window may be deleted.
QCoro::Task<> LoginChallengeWindow::runBrowserFlow(
    QPointer<LoginChallengeWindow> self, quint64 generation, CancellationToken token)
{
    if (!self)
        co_return;
    BrowserLoginVerifier verifier(
        self->m_billing, self->m_settings,
        [self, generation](const QUrl& url) { return self && self->openForVerifier(url, generation); },
        self->m_options.browserDelay, [] { return QDateTime::currentDateTimeUtc(); });
    const QString email = self->m_email;
    std::optional<WebLoginProof> proof;
    std::optional<QString> failure;
    try {
        auto verifying = verifier.verify(email, token);
        proof = co_await verifying;
    } catch (const TaskCancelled&) {
        // Whoever cancelled the token has already put the window into its next state, so there is
        // nothing to show.
        co_return;
    } catch (const WebMembershipError& error) {
        failure = error.localizedDescription();
    } catch (const BrowserLoginPollingError& error) {
        failure = error.message();
    } catch (const std::exception&) {
        failure = accountText("会员操作未完成，请重试。", "The membership action could not be completed. Try again.");
    }
    // The wait may have outlived the window or this attempt, so every condition is tested again
    // before the window is touched.
    if (!self || token.isCancelled() || self->m_generation != generation)
        co_return;
    if (proof) {
        self->finish(*proof);
        co_return;
    }
    self->m_browserRecoveryURL.reset();
    // Each way here without a proof from an exception has filled `failure`; cancellation has
    // returned above.
    self->showFailure(*failure);
}

void LoginChallengeWindow::finish(Outcome outcome)
{
    if (m_finished)
        return;
    // Set before anything is stopped or closed, so events caused by the steps below find the
    // verification finished and return early. A second outcome is dropped in the same way.
    m_finished = true;
    renewGeneration();
    m_timeout.stop();
    if (m_browserTask) {
        m_browserTask->cancel();
        m_browserTask.reset();
    }
    m_browserRecoveryURL.reset();
    if (m_parentWindow) {
        m_parentWindow->removeEventFilter(this);
        m_parentWindow.clear();
    }
    stopPage();
    m_nonce.clear();
    // Taken out of the member first, so the completion is called at most once and what it captured
    // is released when this call ends.
    std::function<void(Outcome)> completion = std::move(m_completion);
    m_completion = nullptr;
    // The window and its page go; the helper showing them ends.
    m_view->close();
    // The completion comes before the signal: obtainProof() wakes on finished and then reads the
    // outcome that the completion stored.
    if (completion)
        completion(std::move(outcome));
    emit finished();
}

// Cancelling is an outcome like any other, delivered as an exception; after a proof it has no
// effect.
void LoginChallengeWindow::cancelVerification()
{
    finish(std::make_exception_ptr(WebMembershipError::message(cancelledText())));
}

bool LoginChallengeWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed and passed on, so the parent still closes as usual.
    if (watched == m_parentWindow && event->type() == QEvent::Close)
        cancelVerification();
    return QObject::eventFilter(watched, event);
}

// Runs the whole verification for a caller: returns the proof, or throws the error, with
// cancellation among the errors. A missing page address throws before any window is made.
QCoro::Task<WebLoginProof> LoginChallengeWindow::obtainProof(QString email, WebMembershipBilling& billing,
    AccountServiceSettings settings, CancellationToken token, Options options)
{
    const std::optional<QUrl> page = LoginChallengePolicy::pageURL(settings, accountServiceLanguage());
    if (!page)
        throw WebMembershipError::message(
            accountText("安全验证服务尚未配置。", "Security verification is not configured."));

    // The page is shown by a helper program installed beside this one; without it the window
    // shows in this process and verifies in the browser.
    if (!options.makeView && options.helperProgram.isEmpty())
        options.helperProgram = LoginChallengeHelperView::installedProgram();
    // An empty path, from a helper that is not installed, is not executable either and takes this
    // branch. A view factory given by the caller is left alone.
    if (!options.makeView && !QFileInfo(options.helperProgram).isExecutable()) {
        options.makeView = options.makeBrowserView ? options.makeBrowserView : [] {
            return std::unique_ptr<LoginChallengeView>(std::make_unique<LoginChallengeBrowserView>());
        };
        // Without this the constructor would look for a web engine and might plan for a page that
        // this view cannot show.
        options.webEngineAvailable = false;
    }

    QWidget* parent = options.parent ? options.parent.data() : QApplication::activeWindow();
    options.parent = parent;
    const QPointer<LoginChallengeWindow> window = new LoginChallengeWindow(
        *page, email, billing, std::move(settings), std::move(options));
    // Shared with the completion, which may be called while this coroutine is suspended. The outer
    // optional stays empty until there is an outcome.
    auto outcome = std::make_shared<std::optional<Outcome>>();
    // Cancelling the caller reaches the window on the next turn of the event loop.
    token.onCancel(window, [window] {
        QTimer::singleShot(0, window, [window] {
            if (window)
                window->cancelVerification();
        });
    });
    window->present(parent, [outcome](Outcome result) { *outcome = std::move(result); });
    // The verification can end inside present(), for example from onPresented. The finished signal
    // has then already passed, and waiting for it would never end.
    if (!*outcome && window) {
        auto finishing = qCoro(window.data(), &LoginChallengeWindow::finished);
        co_await finishing;
    }
    // The coroutine may be resumed from inside the window's own finished signal, so the window
    // must not be deleted before control is back in the event loop.
    if (window)
        window->deleteLater();
    // No outcome means that the window went away without finish(), which counts as cancelled.
    if (!*outcome)
        throw WebMembershipError::message(cancelledText());
    if (const auto* error = std::get_if<std::exception_ptr>(&**outcome))
        std::rethrow_exception(*error);
    co_return std::get<WebLoginProof>(**outcome);
}
