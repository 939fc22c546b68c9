#include "account-web/LoginChallengeWindow.h"

#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <qcoro/qcorosignal.h>

#include "account-web/LoginChallengeBridge.h"
#include "account-web/LoginChallengePage.h"
#include "account-web/LoginChallengeRequestInterceptor.h"
#include "account/AccountText.h"
#include "account/BrowserLoginPollingError.h"
#include "account/LoginChallengePolicy.h"
#include "account/WebMembershipError.h"
#include "platform/SymbolImage.h"

namespace {

constexpr int kContentWidthPoints = 440;
constexpr int kContentHeightPoints = 320;
constexpr int kShieldSizePoints = 40;
constexpr int kSpinnerSizePoints = 16;
constexpr int kStatusFontPixels = 14;
constexpr int kDetailFontPixels = 12;
constexpr int kAbortedLoadCode = -3;  // the web engine's code for a stopped or replaced load
const QString kBridgeScriptName = QStringLiteral("vantorel-login-challenge-bridge");

QString loadingDetail()
{
    return accountText("验证完成后才会发送邮件。加载失败可重试或改用浏览器。",
        "Your email code is sent after verification. Retry or use your browser if loading fails.");
}

QString cancelledText()
{
    return accountText("已取消安全验证，邮件尚未发送。", "Security verification was canceled. No email was sent.");
}

// The page's side of the bridge: the WebKit-style message handler the page calls, forwarding
// to the channel object with this load's nonce. Messages sent before the channel is up wait.
QString bridgeScript(const QString& nonce)
{
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    const QString channel = QString::fromUtf8(channelScript.readAll());
    return channel
        + QStringLiteral(R"JS(
(function () {
  var nonce = "%1";
  var queue = [];
  var target = null;
  var handler = Object.freeze({
    postMessage: function (body) {
      if (target) { target.postMessage(nonce, body); } else { queue.push(body); }
    }
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ loginChallenge: handler }) }),
    writable: false, configurable: false
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    target = channel.objects.loginChallenge;
    queue.forEach(function (body) { target.postMessage(nonce, body); });
    queue = [];
  });
})();
)JS")
              .arg(nonce);
}

QString makeNonce()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

}  // namespace

LoginChallengeWindow::LoginChallengeWindow(
    QUrl pageURL, QString email, WebMembershipBilling& billing, AccountServiceSettings settings, Options options)
    : UtilityWindow(options.parent, Qt::Tool)
    , m_pageURL(std::move(pageURL))
    , m_email(std::move(email))
    , m_billing(billing)
    , m_settings(std::move(settings))
    , m_options(std::move(options))
{
    if (!m_options.openBrowser)
        m_options.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!m_options.browserDelay)
        m_options.browserDelay = BrowserLoginVerifier::standardDelay();
    setWindowTitle(accountText("安全验证", "Security verification"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(kContentWidthPoints, kContentHeightPoints);

    const QPointer<LoginChallengeWindow> self(this);
    const auto refused = [self](const QUrl& url) {
        if (self)
            self->m_refusedURLs.append(url);
    };
    const bool engine = m_options.webEngineAvailable.value_or(webEngineCanStart());
    if (engine) {
        // A profile without a storage name is off the record: no cookies, cache or site data on
        // disk, and nothing outlives this window.
        m_profile = new QWebEngineProfile(this);
        m_interceptor = new LoginChallengeRequestInterceptor(m_pageURL, m_settings.botCheckHost, refused, this);
        m_profile->setUrlRequestInterceptor(m_interceptor);
        m_page = new LoginChallengePage(m_profile, m_pageURL, m_settings.botCheckHost, refused, this);
        m_channel = new QWebChannel(this);
        m_bridge = new LoginChallengeBridge(
            [self](const QString& nonce, const QVariantMap& body) {
                if (self)
                    self->handleScriptMessage(nonce, body);
            },
            this);
        m_channel->registerObject(QStringLiteral("loginChallenge"), m_bridge);
        // The channel lives in the page's main world, where the page's own handler call lands.
        m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

        connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                // The document's MIME type stands for the response's, which the engine does not show.
                const quint64 generation = m_generation;
                m_page->runJavaScript(QStringLiteral("document.contentType"), QWebEngineScript::ApplicationWorld,
                    [self = QPointer<LoginChallengeWindow>(this), generation](const QVariant& type) {
                        if (self && self->m_generation == generation)
                            self->pageDidFinish(type.toString() == u"text/html");
                    });
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                pageDidFail(info.errorDomain() == QWebEngineLoadingInfo::HttpErrorDomain, info.errorCode());
            }
        });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                pageProcessDidTerminate(status != QWebEnginePage::NormalTerminationStatus);
            });
    }

    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { showFailure(m_timeoutMessage); });

    layoutContent();
    render(State::loading);
}

LoginChallengeWindow::~LoginChallengeWindow()
{
    if (m_browserTask)
        m_browserTask->cancel();
    if (m_parentWindow)
        m_parentWindow->removeEventFilter(this);
    // The page must go before its profile.
    delete m_browser;
    delete m_page;
}

void LoginChallengeWindow::layoutContent()
{
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(kSpinnerSizePoints, kSpinnerSizePoints);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setWordWrap(true);
    QFont statusFont = m_statusLabel->font();
    statusFont.setPixelSize(kStatusFontPixels);
    statusFont.setWeight(QFont::DemiBold);
    m_statusLabel->setFont(statusFont);

    m_detailLabel = new QLabel(this);
    m_detailLabel->setWordWrap(true);
    QFont detailFont = m_detailLabel->font();
    detailFont.setPixelSize(kDetailFontPixels);
    m_detailLabel->setFont(detailFont);
    m_detailLabel->setForegroundRole(QPalette::PlaceholderText);

    if (m_page) {
        m_browser = new QWebEngineView(this);
        m_browser->setPage(m_page);
    }
    m_placeholder = new QWidget(this);
    auto* shield = new QLabel(m_placeholder);
    shield->setPixmap(SymbolImage::icon(
        QStringLiteral("checkmark.shield"), kShieldSizePoints, palette().color(QPalette::PlaceholderText))
                          .pixmap(kShieldSizePoints, kShieldSizePoints));
    auto* placeholderLayout = new QVBoxLayout(m_placeholder);
    placeholderLayout->addWidget(shield, 0, Qt::AlignCenter);
    auto* container = new QWidget(this);
    auto* stack = new QStackedLayout(container);
    stack->setStackingMode(QStackedLayout::StackAll);
    if (m_browser)
        stack->addWidget(m_browser);
    stack->addWidget(m_placeholder);

    m_retryButton = new QPushButton(accountText("重试", "Retry"), this);
    m_browserButton = new QPushButton(accountText("在浏览器验证", "Verify in browser"), this);
    connect(m_retryButton, &QPushButton::clicked, this, &LoginChallengeWindow::loadPage);
    connect(m_browserButton, &QPushButton::clicked, this, &LoginChallengeWindow::useBrowser);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    statusRow->addWidget(m_progress, 0, Qt::AlignTop);
    statusRow->addWidget(m_statusLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_retryButton);
    buttons->addWidget(m_browserButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(8);
    layout->addLayout(statusRow);
    layout->addWidget(m_detailLabel);
    layout->addSpacing(4);
    layout->addWidget(container, 1);
    layout->addLayout(buttons);
}

QString LoginChallengeWindow::statusText() const
{
    return m_statusLabel->text();
}

QString LoginChallengeWindow::detailText() const
{
    return m_detailLabel->text();
}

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
    m_statusLabel->setText(status);
    m_detailLabel->setText(message.value_or(detail));
    if (m_browser)
        m_browser->setVisible(state == State::verifying);
    m_placeholder->setVisible(state != State::verifying);
    const bool spinning = state == State::loading || state == State::openingBrowser
        || state == State::waitingForBrowser;
    m_progress->setVisible(spinning);
    m_retryButton->setEnabled(true);
    m_browserButton->setEnabled(state != State::openingBrowser);
    emit stateChanged();
}

void LoginChallengeWindow::renewGeneration()
{
    ++m_generation;
}

bool LoginChallengeWindow::webEngineCanStart()
{
    const QString configured = qEnvironmentVariable("QTWEBENGINE_PROCESS_PATH");
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable();
    const QString installed = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)
        + QStringLiteral("/QtWebEngineProcess");
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess");
    return QFileInfo(installed).isExecutable() || QFileInfo(besideProgram).isExecutable();
}

void LoginChallengeWindow::stopPage()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
}

void LoginChallengeWindow::installBridgeScript()
{
    m_nonce = makeNonce();
    QWebEngineScriptCollection& scripts = m_page->scripts();
    for (const QWebEngineScript& old : scripts.find(kBridgeScriptName))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(kBridgeScriptName);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridgeScript(m_nonce));
    scripts.insert(script);
}

void LoginChallengeWindow::present(QWidget* parent, std::function<void(Outcome)> completion)
{
    m_completion = std::move(completion);
    if (parent) {
        m_parentWindow = parent;
        parent->installEventFilter(this);
        const QRect frame = parent->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
    if (m_options.onPresented)
        m_options.onPresented(this);
    if (m_finished)
        return;
    // Without a web engine the browser verification is the only way.
    if (m_page)
        loadPage();
    else
        startBrowserFlow();
}

void LoginChallengeWindow::loadPage()
{
    if (m_finished)
        return;
    if (!m_page) {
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
    m_activeNavigation = false;
    stopPage();
    render(State::loading);
    installBridgeScript();
    m_activeNavigation = true;
    m_page->load(m_pageURL);
    scheduleTimeout(m_options.loadTimeout,
        accountText("安全验证加载超时，邮件尚未发送。请重试或改用浏览器。",
            "Verification took too long to load. No email was sent. Retry or use your browser."));
}

void LoginChallengeWindow::scheduleTimeout(std::chrono::milliseconds delay, const QString& message)
{
    // The timer is stopped on every renewal of the generation, so a running one is current.
    m_timeout.stop();
    m_timeoutMessage = message;
    m_timeout.start(delay);
}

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
    m_activeNavigation = false;
    stopPage();
    render(State::failed, message);
}

void LoginChallengeWindow::pageDidFinish(bool htmlDocument)
{
    if (!m_activeNavigation || m_finished)
        return;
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

void LoginChallengeWindow::pageDidFail(bool httpError, int errorCode)
{
    if (!m_activeNavigation || m_finished || m_state > State::verifying || errorCode == kAbortedLoadCode)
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

void LoginChallengeWindow::handleScriptMessage(const QString& nonce, const QVariantMap& body)
{
    if (m_finished || m_state > State::verifying)
        return;
    if (m_nonce.isEmpty() || nonce != m_nonce)
        return;
    // Checked on every message: the page shown now must still be the verification page.
    if (!LoginChallengePolicy::isChallengePage(m_page->url(), m_pageURL))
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
    const quint64 generation = m_generation;
    m_timeout.stop();
    if (m_browserTask)
        m_browserTask->cancel();
    m_activeNavigation = false;
    stopPage();
    render(State::openingBrowser);
    m_browserTask = CancellationToken();
    runBrowserFlow(QPointer<LoginChallengeWindow>(this), generation, *m_browserTask);
}

bool LoginChallengeWindow::openForVerifier(const QUrl& url, quint64 generation)
{
    if (m_generation != generation || m_finished)
        return false;
    if (!m_options.openBrowser(url))
        return false;
    m_browserRecoveryURL = url;
    render(State::waitingForBrowser);
    return true;
}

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
        co_return;
    } catch (const WebMembershipError& error) {
        failure = error.localizedDescription();
    } catch (const BrowserLoginPollingError& error) {
        failure = error.message();
    } catch (const std::exception&) {
        failure = accountText("会员操作未完成，请重试。", "The membership action could not be completed. Try again.");
    }
    if (!self || token.isCancelled() || self->m_generation != generation)
        co_return;
    if (proof) {
        self->finish(*proof);
        co_return;
    }
    self->m_browserRecoveryURL.reset();
    self->showFailure(*failure);
}

void LoginChallengeWindow::finish(Outcome outcome)
{
    if (m_finished)
        return;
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
    if (m_channel)
        m_channel->deregisterObject(m_bridge);
    m_nonce.clear();
    std::function<void(Outcome)> completion = std::move(m_completion);
    m_completion = nullptr;
    if (isVisible() && !m_closing)
        close();
    if (completion)
        completion(std::move(outcome));
    emit finished();
}

void LoginChallengeWindow::cancelVerification()
{
    finish(std::make_exception_ptr(WebMembershipError::message(cancelledText())));
}

void LoginChallengeWindow::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    cancelVerification();
    m_closing = false;
    event->accept();
}

bool LoginChallengeWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parentWindow && event->type() == QEvent::Close)
        cancelVerification();
    return UtilityWindow::eventFilter(watched, event);
}

QCoro::Task<WebLoginProof> LoginChallengeWindow::obtainProof(QString email, WebMembershipBilling& billing,
    AccountServiceSettings settings, CancellationToken token, Options options)
{
    const std::optional<QUrl> page = LoginChallengePolicy::pageURL(settings, accountServiceLanguage());
    if (!page)
        throw WebMembershipError::message(
            accountText("安全验证服务尚未配置。", "Security verification is not configured."));

    QWidget* parent = options.parent ? options.parent.data() : QApplication::activeWindow();
    options.parent = parent;
    const QPointer<LoginChallengeWindow> window = new LoginChallengeWindow(
        *page, email, billing, std::move(settings), std::move(options));
    auto outcome = std::make_shared<std::optional<Outcome>>();
    // Cancelling the caller reaches the window on the next turn of the event loop.
    token.onCancel(window, [window] {
        QTimer::singleShot(0, window, [window] {
            if (window)
                window->cancelVerification();
        });
    });
    window->present(parent, [outcome](Outcome result) { *outcome = std::move(result); });
    if (!*outcome && window) {
        auto finishing = qCoro(window.data(), &LoginChallengeWindow::finished);
        co_await finishing;
    }
    if (window)
        window->deleteLater();
    if (!*outcome)
        throw WebMembershipError::message(cancelledText());
    if (const auto* error = std::get_if<std::exception_ptr>(&**outcome))
        std::rethrow_exception(*error);
    co_return std::get<WebLoginProof>(**outcome);
}
