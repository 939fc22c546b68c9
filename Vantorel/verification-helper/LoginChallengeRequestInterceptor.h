#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include "verification-helper/LoginChallengePage.h"

// Blocks every main-frame request but the verification page and every frame request but the
// bot-check service's, for the whole profile of one verification window.
class LoginChallengeRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    LoginChallengeRequestInterceptor(
        QUrl pageURL, QString botCheckHost, LoginChallengePage::Refused refused, QObject* parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    // Set once at construction: the interceptor may be called off the main thread.
    const QUrl m_pageURL;
    const QString m_botCheckHost;
    LoginChallengePage::Refused m_refused;
};
