/*
 * Applies the page's two navigation rules to the profile's network requests. A refused request is
 * blocked at once, on whatever thread the engine calls from, and its report is queued to the
 * application's thread.
 */
#include "verification-helper/LoginChallengeRequestInterceptor.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "account/LoginChallengePolicy.h"

LoginChallengeRequestInterceptor::LoginChallengeRequestInterceptor(
    QUrl pageURL, QString botCheckHost, LoginChallengePage::Refused refused, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_pageURL(std::move(pageURL))
    , m_botCheckHost(std::move(botCheckHost))
    , m_refused(std::move(refused))
{ }

void LoginChallengeRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    bool allowed = true;
    switch (info.resourceType()) {
    case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
        allowed = LoginChallengePolicy::isChallengePage(info.requestUrl(), m_pageURL);
        break;
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
        allowed = LoginChallengePolicy::isAllowedFrameURL(info.requestUrl(), m_botCheckHost);
        break;
    // Scripts, images and other subresources pass here whatever their host.
    default:
        break;
    }
    if (allowed)
        return;
    info.block(true);
    if (!m_refused)
        return;
    const QUrl url = info.requestUrl();
    // The queued call may run after the interceptor is gone; the guard then drops the report, and
    // the copied callback keeps the lambda free of members.
    QPointer<QObject> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, refused = m_refused, url] {
            if (self)
                refused(url);
        },
        Qt::QueuedConnection);
}
