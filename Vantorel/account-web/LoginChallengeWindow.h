#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "account/AccountServiceSettings.h"
#include "account/BrowserLoginVerifier.h"
#include "account/WebLoginProof.h"
#include "platform/CancellationToken.h"
#include "widgets/UtilityWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class LoginChallengeBridge;
class LoginChallengePage;
class LoginChallengeRequestInterceptor;
class WebMembershipBilling;
class LoginChallengeWindow;

// How a verification window opens the browser, waits and is placed.
struct LoginChallengeOptions {
    // Opens a URL in the default browser; empty: the desktop's (QDesktopServices).
    BrowserLoginVerifier::OpenBrowser openBrowser;
    // The wait between browser polls; empty: two seconds.
    BrowserLoginVerifier::Delay browserDelay;
    std::chrono::milliseconds loadTimeout {20'000};
    std::chrono::milliseconds readyTimeout {120'000};
    // The window to stay above; empty: the active window, if any.
    QPointer<QWidget> parent;
    // Whether the web engine can run here; empty: whether its helper process is installed.
    std::optional<bool> webEngineAvailable;
    // Told of the window once it is shown (tests drive it through this).
    std::function<void(LoginChallengeWindow*)> onPresented;
};

// The security verification: the account service's verification page in a small window, in an
// off-the-record web profile of its own that goes with the window. The page posts the
// bot-check token through the bridge (LoginChallengeBridge); the user may switch to the
// browser verification instead (BrowserLoginVerifier). Load failures and time-outs show the
// failed state and wait for the user: the call ends only with a proof, a cancellation (the
// window or its parent closed, the caller's task cancelled) or, before any window, the
// not-configured error. Where the web engine cannot start, the browser verification runs at once.
//
// Every load, failure, browser start and finish renews `generation`; a timer or flow that
// belongs to an older one changes nothing. Main thread only.
class LoginChallengeWindow : public UtilityWindow {
    Q_OBJECT
public:
    enum class State { loading, verifying, failed, openingBrowser, waitingForBrowser };
    using Outcome = std::variant<WebLoginProof, std::exception_ptr>;

    using Options = LoginChallengeOptions;

    // Shows the window and returns the proof the user produced. Throws WebMembershipError
    // (not configured, cancelled). `settings` gives the page and the bot-check host.
    static QCoro::Task<WebLoginProof> obtainProof(QString email, WebMembershipBilling& billing,
        AccountServiceSettings settings, CancellationToken token, Options options = {});

    LoginChallengeWindow(
        QUrl pageURL, QString email, WebMembershipBilling& billing, AccountServiceSettings settings, Options options);
    ~LoginChallengeWindow() override;

    State state() const { return m_state; }
    bool isFinished() const { return m_finished; }
    QString statusText() const;
    QString detailText() const;
    const QUrl& pageURL() const { return m_pageURL; }
    // Every navigation and request the policy refused, oldest first.
    const QList<QUrl>& refusedURLs() const { return m_refusedURLs; }

    // Whether the web engine's helper process is installed (without it the engine would end
    // the program at its first page).
    static bool webEngineCanStart();

    void present(QWidget* parent, std::function<void(Outcome)> completion);
    // The "Retry" action.
    void loadPage();
    // The "Verify in browser" action.
    void useBrowser();
    void cancelVerification();

signals:
    void stateChanged();
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutContent();
    void render(State state, const std::optional<QString>& message = std::nullopt);
    void scheduleTimeout(std::chrono::milliseconds delay, const QString& message);
    void showFailure(const QString& message);
    void finish(Outcome outcome);
    void handleScriptMessage(const QString& nonce, const QVariantMap& body);
    void pageDidFinish(bool htmlDocument);
    void pageDidFail(bool httpError, int errorCode);
    void pageProcessDidTerminate(bool abnormal);
    void installBridgeScript();
    bool openForVerifier(const QUrl& url, quint64 generation);
    static QCoro::Task<> runBrowserFlow(
        QPointer<LoginChallengeWindow> self, quint64 generation, CancellationToken token);
    void renewGeneration();
    void stopPage();
    void startBrowserFlow();

    const QUrl m_pageURL;
    const QString m_email;
    WebMembershipBilling& m_billing;
    const AccountServiceSettings m_settings;
    Options m_options;

    QWebEngineProfile* m_profile = nullptr;
    LoginChallengeRequestInterceptor* m_interceptor = nullptr;
    LoginChallengePage* m_page = nullptr;
    QWebEngineView* m_browser = nullptr;
    QWebChannel* m_channel = nullptr;
    LoginChallengeBridge* m_bridge = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
    QWidget* m_placeholder = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_retryButton = nullptr;
    QPushButton* m_browserButton = nullptr;

    std::function<void(Outcome)> m_completion;
    QPointer<QWidget> m_parentWindow;
    QTimer m_timeout;
    QString m_timeoutMessage;
    std::optional<CancellationToken> m_browserTask;
    std::optional<QUrl> m_browserRecoveryURL;
    quint64 m_generation = 0;
    // The load of the page is in flight or done (the "active navigation").
    bool m_activeNavigation = false;
    bool m_pageEverLoaded = false;
    QString m_nonce;
    bool m_finished = false;
    bool m_closing = false;
    State m_state = State::loading;
    QList<QUrl> m_refusedURLs;
};
