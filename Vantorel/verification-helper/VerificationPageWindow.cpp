/*
 * Builds a fixed-size window around an optional web page and translates between JSON messages and
 * widget or engine calls. Commands come in through apply(); page signals, bridge messages and
 * button clicks leave through emitEvent(), which a quiet flag can shut. The current navigation's
 * identifier ties results to their load, and clearing it silences load results. Each load first
 * replaces the injected script, since that script carries the nonce for its messages.
 */
#include "verification-helper/VerificationPageWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

#include "platform/SymbolImage.h"
#include "platform/WindowSystemBackend.h"
#include "verification-helper/LoginChallengeBridge.h"
#include "verification-helper/LoginChallengePage.h"
#include "verification-helper/LoginChallengeRequestInterceptor.h"

namespace {

constexpr int kContentWidthPoints = 440;
constexpr int kContentHeightPoints = 320;
constexpr int kShieldSizePoints = 40;
constexpr int kSpinnerSizePoints = 16;
constexpr int kStatusFontPixels = 14;
constexpr int kDetailFontPixels = 12;
const QString kBridgeScriptName = QStringLiteral("vantorel-login-challenge-bridge");

QJsonObject makeEvent(const char* type)
{
    return QJsonObject {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

// The page's side of the bridge: the WebKit-style message handler the page calls, forwarding
// to the channel object with this load's nonce. Messages sent before the channel is up wait.
QString bridgeScript(const QString& nonce)
{
    // The channel library comes first in the joined source, because the wrapper below it calls the
    // QWebChannel constructor as soon as it runs.
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    const QString channel = QString::fromUtf8(channelScript.readAll());
    // The arg() call binds to the wrapper literal alone, before the joining, so a percent sign
    // followed by a digit in the library text is left as it is.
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

}  // namespace

// Built without a parent widget, so its creator has to delete it. Strict parsing leaves the
// address invalid when it is malformed, where the tolerant mode would try to correct it.
VerificationPageWindow::VerificationPageWindow(const QJsonObject& open)
    : UtilityWindow(nullptr, Qt::Tool)
    , m_pageURL(QUrl(open.value(u"pageURL").toString(), QUrl::StrictMode))
{
    setWindowTitle(open.value(u"title").toString());
    // This replaces the flags given to the base class, so Qt::Tool is repeated.
    // CustomizeWindowHint turns off the default title bar hints and leaves just the title and
    // close button asked for here.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(kContentWidthPoints, kContentHeightPoints);
    // The page has to exist before the layout, which creates a web view only when it finds one.
    if (open.value(u"withPage").toBool())
        createPage(open.value(u"botCheckHost").toString());
    layoutContent(open);
}

// Children left to the base class go in order of creation, which would take the profile ahead of
// the page. Without a page both pointers are null and the deletes do nothing.
VerificationPageWindow::~VerificationPageWindow()
{
    // The page must go before its profile.
    delete m_browser;
    delete m_page;
}

void VerificationPageWindow::createPage(const QString& botCheckHost)
{
    // The callbacks below are stored in other objects, so they hold a guarded pointer and do
    // nothing once the window is gone.
    const QPointer<VerificationPageWindow> self(this);
    const auto refused = [self](const QUrl& url) {
        if (self)
            self->emitEvent(QJsonObject {
                {QStringLiteral("type"), QStringLiteral("refused")}, {QStringLiteral("url"), url.toString()}});
    };
    // A profile without a storage name is off the record: no cookies, cache or site data on
    // disk, and nothing outlives this window.
    m_profile = new QWebEngineProfile(this);
    m_interceptor = new LoginChallengeRequestInterceptor(m_pageURL, botCheckHost, refused, this);
    // Installed before the page is created, so its first request already passes the interceptor.
    // The profile does not take ownership; the window does, as parent.
    m_profile->setUrlRequestInterceptor(m_interceptor);
    m_page = new LoginChallengePage(m_profile, m_pageURL, botCheckHost, refused, this);
    m_channel = new QWebChannel(this);
    m_bridge = new LoginChallengeBridge(
        [self](const QString& nonce, const QVariantMap& body) {
            if (!self || !self->m_page)
                return;
            QJsonObject message = makeEvent("message");
            message.insert(QStringLiteral("nonce"), nonce);
            // The address is read when the message arrives, so it tells which page the main frame
            // shows at that moment, in percent-encoded form.
            message.insert(QStringLiteral("url"), self->m_page->url().toString(QUrl::FullyEncoded));
            message.insert(QStringLiteral("body"), QJsonObject::fromVariantMap(body));
            self->emitEvent(message);
        },
        this);
    m_channel->registerObject(QStringLiteral("loginChallenge"), m_bridge);
    // The channel lives in the page's main world, where the page's own handler call lands.
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // Empty before the first load and after a stop, so the failure that a stopped load reports
        // is not passed on.
        if (m_navigation.isEmpty())
            return;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            // The document's MIME type stands for the response's, which the engine does not show.
            const QString navigation = m_navigation;
            // The query answers later, when another load may have begun: if "7" has replaced "6"
            // by then, the answer for "6" is dropped. The application world keeps the expression
            // apart from variables the page's scripts define.
            m_page->runJavaScript(QStringLiteral("document.contentType"), QWebEngineScript::ApplicationWorld,
                [self = QPointer<VerificationPageWindow>(this), navigation](const QVariant& type) {
                    if (!self || self->m_navigation != navigation)
                        return;
                    QJsonObject finished = makeEvent("pageFinished");
                    finished.insert(QStringLiteral("navigation"), navigation);
                    finished.insert(QStringLiteral("html"), type.toString() == u"text/html");
                    self->emitEvent(finished);
                });
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            QJsonObject failed = makeEvent("pageFailed");
            failed.insert(QStringLiteral("navigation"), m_navigation);
            // Tells how to read the code: with true it is an HTTP status such as 503, otherwise a
            // number from another error domain.
            failed.insert(QStringLiteral("http"), info.errorDomain() == QWebEngineLoadingInfo::HttpErrorDomain);
            failed.insert(QStringLiteral("code"), info.errorCode());
            emitEvent(failed);
        }
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            QJsonObject ended = makeEvent("processEnded");
            ended.insert(QStringLiteral("abnormal"), status != QWebEnginePage::NormalTerminationStatus);
            emitEvent(ended);
        });
}

void VerificationPageWindow::layoutContent(const QJsonObject& open)
{
    m_progress = new QProgressBar(this);
    // Equal bounds make the bar a busy indicator with no percentage.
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
        // Hidden until a "render" command asks for the page; the placeholder shows meanwhile.
        m_browser->setVisible(false);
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
    // Both widgets fill the same area and "render" sets the visibility of each. The default mode
    // would show only the stack's current widget.
    stack->setStackingMode(QStackedLayout::StackAll);
    if (m_browser)
        stack->addWidget(m_browser);
    stack->addWidget(m_placeholder);

    m_retryButton = new QPushButton(open.value(u"retryTitle").toString(), this);
    m_browserButton = new QPushButton(open.value(u"browserTitle").toString(), this);
    connect(m_retryButton, &QPushButton::clicked, this, [this] { emitEvent(makeEvent("retry")); });
    connect(m_browserButton, &QPushButton::clicked, this, [this] { emitEvent(makeEvent("useBrowser")); });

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

void VerificationPageWindow::present(const QJsonObject& open)
{
    if (open.contains(u"x") && open.contains(u"y")) {
        move(open.value(u"x").toInt(), open.value(u"y").toInt());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // With an available area of 1920 by 1040 at the origin, the centre is (959, 519); less
        // half the window, (220, 160), the corner lands at (739, 359).
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    // Above the program's window it was opened from, as its child window.
    const WId parent = open.value(u"transientFor").toString().toULongLong();
    // Missing or non-decimal text parses to 0, and the window then stands on its own, as it does
    // where the backend cannot take a foreign parent.
    if (parent != 0 && WindowSystemBackend::current().capabilities().foreignTransientParents) {
        // Forces the native window into being; until then windowHandle() may be null.
        winId();
        if (QWindow* foreign = QWindow::fromWinId(parent)) {
            // The cast picks QObject's setParent, which only ties the wrapper's lifetime to this
            // window. QWindow's own overload would embed one window in another.
            static_cast<QObject*>(foreign)->setParent(this);
            windowHandle()->setTransientParent(foreign);
        }
    }
    show();
    raise();
    activateWindow();
}

void VerificationPageWindow::apply(const QJsonObject& command)
{
    const QString type = command.value(u"type").toString();
    if (type == u"render") {
        m_statusLabel->setText(command.value(u"status").toString());
        m_detailLabel->setText(command.value(u"detail").toString());
        // Without a web view the placeholder stays, even if the command asks for the page.
        const bool showsPage = command.value(u"showsPage").toBool() && m_browser;
        if (m_browser)
            m_browser->setVisible(showsPage);
        m_placeholder->setVisible(!showsPage);
        m_progress->setVisible(command.value(u"spinning").toBool());
        m_retryButton->setEnabled(true);
        m_browserButton->setEnabled(command.value(u"browserEnabled").toBool());
    } else if (type == u"load") {
        load(command.value(u"navigation").toString(), command.value(u"nonce").toString());
    } else if (type == u"stop") {
        // Cleared before the stop, so a failure signalled by it already finds no navigation to
        // report.
        m_navigation.clear();
        if (m_page)
            m_page->triggerAction(QWebEnginePage::Stop);
    }
}

void VerificationPageWindow::load(const QString& navigation, const QString& nonce)
{
    // Without a nonce the page's messages could not be matched to a load, so nothing is loaded and
    // the previous navigation stays current.
    if (!m_page || nonce.isEmpty())
        return;
    m_navigation = navigation;
    // The script must be in place before the load starts, as it is injected when the new document
    // is created.
    installBridgeScript(nonce);
    m_page->load(m_pageURL);
}

void VerificationPageWindow::installBridgeScript(const QString& nonce)
{
    m_nonce = nonce;
    QWebEngineScriptCollection& scripts = m_page->scripts();
    // Scripts in the collection persist across loads; a leftover one would run again with the old
    // nonce.
    for (const QWebEngineScript& old : scripts.find(kBridgeScriptName))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(kBridgeScriptName);
    // Runs ahead of the page's own scripts, so they find window.webkit from the start.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridgeScript(nonce));
    scripts.insert(script);
}

void VerificationPageWindow::emitEvent(QJsonObject message)
{
    // Without a handler, or once quiet, the event is dropped and not kept for later.
    if (onEvent && !m_quiet)
        onEvent(message);
}

void VerificationPageWindow::closeQuietly()
{
    // Set first, because close() leads to closeEvent, which would otherwise send "closed" back to
    // the program that asked for it.
    m_quiet = true;
    m_navigation.clear();
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    close();
}

void VerificationPageWindow::closeEvent(QCloseEvent* event)
{
    // The close button or Ctrl+W: the program cancels the verification.
    emitEvent(makeEvent("closed"));
    // After a close by the user, later page events stay unsent, so "closed" is the last event and
    // goes out once.
    m_quiet = true;
    event->accept();
}
