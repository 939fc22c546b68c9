#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "account-web/LoginChallengeView.h"
#include "account/AccountServiceSettings.h"
#include "account/BrowserLoginVerifier.h"
#include "account/WebLoginProof.h"
#include "platform/CancellationToken.h"

class QWidget;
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
    // Whether the web engine can run here; empty: whether its process is installed.
    std::optional<bool> webEngineAvailable;
    // The helper program that shows the window; empty: the one beside this program.
    QString helperProgram;
    // Makes the window's view; empty: the helper program's (LoginChallengeHelperView), or,
    // when the helper is not installed, LoginChallengeBrowserView.
    std::function<std::unique_ptr<LoginChallengeView>()> makeView;
    // Makes the view without a page that takes over when the window's view stops (its helper
    // ended); empty: LoginChallengeBrowserView.
    std::function<std::unique_ptr<LoginChallengeView>()> makeBrowserView;
    // Told of the window once it is shown (tests drive it through this).
    std::function<void(LoginChallengeWindow*)> onPresented;
};

// The security verification: the account service's verification page in a small window. This
// object is the window's state machine: its states, time-outs, the page's messages and
// navigation outcomes, the browser flow and the one result. What the user sees and the web page
// itself live behind LoginChallengeView, in the program a helper process (the page in an
// off-the-record web profile of its own that goes with the window), so this process never
// loads the web engine. The page posts the bot-check token with the nonce of its load; the user
// may switch to the browser verification instead (BrowserLoginVerifier). Load failures and time-outs show the
// failed state and wait for the user: the call ends only with a proof, a cancellation (the
// window or its parent closed, the caller's task cancelled) or, before any window, the
// not-configured error. Where the web engine cannot start, or the helper program is not
// installed, the browser verification runs at once in a window of this process; a helper that
// stops midway leaves that window in its place, failed, offering the browser.
//
// Every load, failure, browser start and finish renews `generation`; a timer or flow that
// belongs to an older one changes nothing. Main thread only.
class LoginChallengeWindow : public QObject {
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
    // What the page's rules refused, kept small whatever the page does: how many, and the
    // origins of the last few (each cut to a bounded length), oldest first.
    struct RefusedSummary {
        static constexpr qsizetype kKeptOrigins = 8;
        static constexpr qsizetype kMaxOriginLength = 256;
        qint64 count = 0;
        QStringList recentOrigins;

        void add(const QUrl& url);
    };
    const RefusedSummary& refused() const { return m_refused; }

    // Whether the web engine's own process is installed (without it the engine would end the
    // helper at its first page).
    static bool webEngineCanStart();

    void present(QWidget* parent, std::function<void(Outcome)> completion);
    // The "Retry" action.
    void loadPage();
    // The "Verify in browser" action.
    void useBrowser();
    void cancelVerification();
    LoginChallengeView* view() const { return m_view.get(); }

signals:
    void stateChanged();
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectView();
    // The view went away without the user: a view without the page takes its place.
    void viewStopped();
    void render(State state, const std::optional<QString>& message = std::nullopt);
    void scheduleTimeout(std::chrono::milliseconds delay, const QString& message);
    void showFailure(const QString& message);
    void finish(Outcome outcome);
    void handleScriptMessage(const QString& nonce, const QUrl& shownURL, const QVariantMap& body);
    void pageDidFinish(quint64 navigation, bool htmlDocument);
    void pageDidFail(quint64 navigation, bool httpError, int errorCode);
    void pageProcessDidTerminate(bool abnormal);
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

    std::unique_ptr<LoginChallengeView> m_view;
    // A view that stopped: kept until the window goes, as it may still be on the call stack.
    std::unique_ptr<LoginChallengeView> m_stoppedView;
    LoginChallengeView::Presentation m_presentation;
    bool m_withPage = false;
    LoginChallengeView::Rendering m_rendering;

    std::function<void(Outcome)> m_completion;
    QPointer<QWidget> m_parentWindow;
    QTimer m_timeout;
    QString m_timeoutMessage;
    std::optional<CancellationToken> m_browserTask;
    std::optional<QUrl> m_browserRecoveryURL;
    quint64 m_generation = 0;
    // The load of the page in flight or done (the "active navigation"); 0: none.
    quint64 m_activeNavigation = 0;
    quint64 m_lastNavigation = 0;
    bool m_pageEverLoaded = false;
    QString m_nonce;
    bool m_finished = false;
    State m_state = State::loading;
    RefusedSummary m_refused;
};
