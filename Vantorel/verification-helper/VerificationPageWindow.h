#pragma once

#include <functional>

#include <QJsonObject>
#include <QUrl>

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

// The security-verification window as the helper shows it: the state line, the detail line,
// the page (or the shield in its place), the spinner and the two buttons. It decides nothing:
// the program sends what to show and to load ("open", "render", "load", "stop", "close") and
// hears back every page event and user action as one message each (onEvent). The page runs in
// an off-the-record profile of its own, under the navigation rules of LoginChallengePage and
// LoginChallengeRequestInterceptor, with the bridge script of the current load.
class VerificationPageWindow : public UtilityWindow {
    Q_OBJECT
public:
    // The "open" message's fields: title, button titles, page, bot-check host, whether there
    // is a page at all, and placement.
    explicit VerificationPageWindow(const QJsonObject& open);
    ~VerificationPageWindow() override;

    // Shows the window where "open" placed it, keyed and in front.
    void present(const QJsonObject& open);
    // One command of the program: "render", "load" or "stop".
    void apply(const QJsonObject& command);
    // Closes the window for good without telling the program (it asked for it).
    void closeQuietly();

    std::function<void(const QJsonObject& event)> onEvent;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layoutContent(const QJsonObject& open);
    void createPage(const QString& botCheckHost);
    void installBridgeScript(const QString& nonce);
    void emitEvent(QJsonObject event);
    void load(const QString& navigation, const QString& nonce);

    QUrl m_pageURL;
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
    // The program's number of the load in flight (empty: none) and its bridge key.
    QString m_navigation;
    QString m_nonce;
    bool m_quiet = false;
};
