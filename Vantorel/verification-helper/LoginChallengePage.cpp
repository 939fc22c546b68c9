/*
 * Puts each navigation the engine asks about to one of two policy checks, chosen by frame, and
 * reports the ones it turns down through a callback.
 */
#include "verification-helper/LoginChallengePage.h"

#include <utility>

#include <QWebEngineSettings>

#include "account/LoginChallengePolicy.h"

LoginChallengePage::LoginChallengePage(
    QWebEngineProfile* profile, QUrl pageURL, QString botCheckHost, Refused refused, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_pageURL(std::move(pageURL))
    , m_botCheckHost(std::move(botCheckHost))
    , m_refused(std::move(refused))
{
    // Covers windows opened by script alone; createWindow answers the requests that still arrive,
    // such as a link with a target.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // The window shows no page icon: none is fetched.
    settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

bool LoginChallengePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    const bool allowed = isMainFrame ? LoginChallengePolicy::isChallengePage(url, m_pageURL)
                                     : LoginChallengePolicy::isAllowedFrameURL(url, m_botCheckHost);
    // The callback only reports: without one the navigation is refused all the same.
    if (!allowed && m_refused)
        m_refused(url);
    return allowed;
}

QWebEnginePage* LoginChallengePage::createWindow(WebWindowType)
{
    // No new windows: the request is dropped.
    return nullptr;
}
