/*
 * Builds the verification page's address, tests navigation and frame addresses, and reads page
 * messages. The functions share no state, and each refuses with false or an empty optional. An
 * address from pageURL is what isChallengePage compares against.
 */
#include "account/LoginChallengePolicy.h"

#include <QUrlQuery>

namespace LoginChallengePolicy {

namespace {

constexpr int kDefaultHttpsPort = 443;

bool hasUserInfo(const QUrl& url)
{
    return !url.userName().isEmpty() || !url.password().isEmpty();
}

}  // namespace

std::optional<QUrl> pageURL(const AccountServiceSettings& settings, const QString& language)
{
    std::optional<QUrl> page = settings.loginChallengeURL();
    if (!page)
        return std::nullopt;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("language"), language);
    // Replaces any query the configured address had, so "language" is the page's only item.
    page->setQuery(query);
    if (!page->isValid() || hasUserInfo(*page))
        return std::nullopt;
    const bool loopbackTest = page->scheme() == u"http" && AccountServiceSettings::isLoopbackHost(page->host());
    if (page->scheme() != u"https" && !loopbackTest)
        return std::nullopt;
    return page;
}

bool isChallengePage(const QUrl& url, const QUrl& pageURL)
{
    // QUrl equality covers query and fragment too, so the same page with another language or an
    // added fragment is refused.
    return url.isValid() && !pageURL.isEmpty() && url == pageURL && url.scheme() == pageURL.scheme()
        && !hasUserInfo(url);
}

bool isAllowedFrameURL(const QUrl& url, const QString& botCheckHost)
{
    if (!url.isValid())
        return false;
    const QString text = url.toString(QUrl::FullyEncoded);
    if (text == u"about:blank" || text == u"about:srcdoc")
        return true;
    // QUrl keeps hosts in lower case, hence toLower() on the setting. port() is -1 when the
    // address names none: no port and :443 pass, :8443 does not.
    return url.scheme() == u"https" && !botCheckHost.isEmpty() && url.host() == botCheckHost.toLower()
        && (url.port() == -1 || url.port() == kDefaultHttpsPort) && !hasUserInfo(url);
}

std::optional<Message> parseMessage(const QVariantMap& body)
{
    if (body.size() != 1)
        return std::nullopt;
    const auto entry = body.constBegin();
    // Checked before toString(), which would also turn a number or a bool into text.
    if (entry.value().metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QString value = entry.value().toString();
    if (entry.key() == u"token") {
        const qsizetype bytes = value.toUtf8().size();
        if (bytes == 0 || bytes > kMaxTokenBytes)
            return std::nullopt;
        return Message {Message::Kind::token, value};
    }
    if (entry.key() == u"status") {
        if (value == u"ready")
            return Message {Message::Kind::ready, {}};
        if (value == u"error" || value == u"expired")
            return Message {Message::Kind::failed, {}};
    }
    return std::nullopt;
}

}  // namespace LoginChallengePolicy
