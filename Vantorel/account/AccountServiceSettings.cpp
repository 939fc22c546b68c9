/*
 * Turns the build's information map and an optional override into checked settings, and builds
 * service URLs from them. current() runs fromInfo() once and keeps the result; fromInfo() accepts
 * an address only if isUsableBaseURL() passes it. A refused address leaves serviceBaseURL empty,
 * which url() and loginChallengeURL() pass on as an empty result.
 */
#include "account/AccountServiceSettings.h"

#include <QLoggingCategory>

#include "platform/BuildInfo.h"

namespace {

Q_LOGGING_CATEGORY(lcAccount, "com.vantorel.app.account")

const char* const kBaseURLOverrideVariable = "VANTOREL_ACCOUNT_SERVICE_BASE_URL";

// A missing key and a value of another type both give an empty string; a number 42 is not
// converted to "42".
QString textValue(const QVariantMap& info, const char* key)
{
    const QVariant value = info.value(QString::fromLatin1(key));
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

bool AccountServiceSettings::isLoopbackHost(const QString& host)
{
    const QString lower = host.toLower();
    return lower == u"127.0.0.1" || lower == u"localhost" || lower == u"::1" || lower == u"[::1]";
}

bool AccountServiceSettings::isUsableBaseURL(const QUrl& url, bool allowLoopbackHTTP)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return false;
    if (!url.path().isEmpty() && url.path() != u"/")
        return false;
    if (url.scheme() == u"https")
        return true;
    return allowLoopbackHTTP && url.scheme() == u"http" && isLoopbackHost(url.host());
}

AccountServiceSettings AccountServiceSettings::fromInfo(const QVariantMap& info, const QString& baseURLOverride)
{
    AccountServiceSettings settings;
    // Strict parsing makes a malformed address invalid instead of repairing it, so the check below
    // refuses it.
    const QUrl built(textValue(info, "VantorelAccountServiceURL"), QUrl::StrictMode);
    if (isUsableBaseURL(built, false))
        settings.serviceBaseURL = built;
    if (!baseURLOverride.isEmpty()) {
        const QUrl override(baseURLOverride, QUrl::StrictMode);
        // The first check alone would pass https on any host; the second limits the override to
        // loopback. A refused override leaves the built address in place.
        if (isUsableBaseURL(override, true) && isLoopbackHost(override.host()))
            settings.serviceBaseURL = override;
    }
    settings.botCheckHost = textValue(info, "VantorelBotCheckHost").toLower();
    settings.sessionTokenPrefix = textValue(info, "VantorelSessionTokenPrefix");
    settings.browserFlowIDPrefix = textValue(info, "VantorelBrowserFlowIDPrefix");
    settings.browserPollSecretPrefix = textValue(info, "VantorelPollSecretPrefix");
    return settings;
}

const AccountServiceSettings& AccountServiceSettings::current()
{
    // Initialized on the first call, so later changes to the environment variable have no effect
    // in this process.
    static const AccountServiceSettings settings = [] {
        AccountServiceSettings built = fromInfo(
            BuildInfo::infoDictionary(), qEnvironmentVariable(kBaseURLOverrideVariable).trimmed());
        if (!built.serviceBaseURL)
            qCWarning(lcAccount,
                "the account service address of this build is not an https origin; "
                "signing in is unavailable");
        return built;
    }();
    return settings;
}

std::optional<QUrl> AccountServiceSettings::url(const QString& path) const
{
    if (!serviceBaseURL)
        return std::nullopt;
    QUrl result = *serviceBaseURL;
    QString base = result.path();
    // Avoids a double slash: base "/" with "/v1/x" gives "/v1/x". A path without a leading slash
    // gets one.
    while (base.endsWith(u'/'))
        base.chop(1);
    result.setPath(base + (path.startsWith(u'/') ? path : u'/' + path));
    return result;
}

std::optional<QUrl> AccountServiceSettings::loginChallengeURL() const
{
    return url(kLoginChallengePath);
}

bool AccountServiceSettings::hasSessionTokenPrefix(const QString& token) const
{
    // The length test matters when the prefix is missing from the build: startsWith() with an
    // empty string is true for every token.
    return sessionTokenPrefix.size() == kPrefixLength && token.startsWith(sessionTokenPrefix);
}

bool AccountServiceSettings::isWellFormedSessionToken(const QString& token) const
{
    // The minimum counts the prefix, so 24 characters mean 3 of prefix and at least 21 after it.
    return hasSessionTokenPrefix(token) && token.size() >= kMinimumSessionTokenLength;
}
