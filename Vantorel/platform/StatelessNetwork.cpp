/*
 * Strips Qt's network classes of cookies, cache and automatic redirects on two levels: the manager
 * gets defaults for the requests it sends, and a request gets attributes of its own that override
 * those defaults.
 */
#include "platform/StatelessNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>

namespace {

// Keeps no cookie: none is sent and none is stored.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

namespace StatelessNetwork {

void prepare(QNetworkAccessManager& network)
{
    // The manager takes ownership of the jar, so nothing here deletes it.
    network.setCookieJar(new NoCookieJar(&network));
    network.setCache(nullptr);
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void prepare(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The default would let a cache answer in some cases; this asks the network whatever the
    // manager holds.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Manual stops Qt from adding a Cookie header out of the jar.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

}  // namespace StatelessNetwork
