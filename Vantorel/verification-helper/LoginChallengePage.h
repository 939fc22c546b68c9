#pragma once

#include <functional>

#include <QUrl>
#include <QWebEnginePage>

// The verification window's page: the main frame may show only the verification page, frames
// only the bot-check service (LoginChallengePolicy), and no script opens a window. The same
// rule is held twice: for navigations here, and for every request in
// LoginChallengeRequestInterceptor, which also sees frame loads that pass no navigation decision.
class LoginChallengePage : public QWebEnginePage {
public:
    // Told of every navigation or request refused, on the main thread.
    using Refused = std::function<void(const QUrl&)>;

    LoginChallengePage(
        QWebEngineProfile* profile, QUrl pageURL, QString botCheckHost, Refused refused, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QUrl m_pageURL;
    QString m_botCheckHost;
    Refused m_refused;
};
