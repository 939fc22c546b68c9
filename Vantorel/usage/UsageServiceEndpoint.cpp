/*
 * Works out the usage endpoint from two candidates: a loopback override is tried first, then the
 * configured base, and both get the same path ending.
 */
#include "usage/UsageServiceEndpoint.h"

#include <QStringList>

#include "platform/BuildInfo.h"

namespace {

const QString kEndpointComponent = QStringLiteral("product-usage");
const QStringList kLoopbackHosts = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};

QUrl appendingEndpoint(QUrl base)
{
    QString path = base.path();
    // Bases ending in "/v1" and "/v1/" both become "/v1/product-usage".
    if (!path.endsWith(u'/'))
        path += u'/';
    base.setPath(path + kEndpointComponent);
    base.setQuery(QString());
    base.setFragment(QString());
    return base;
}

bool isLoopbackOverride(const QUrl& url)
{
    // QUrl gives an IPv6 host without its brackets, so "[::1]" in an override matches the list's
    // "::1".
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https")
        && kLoopbackHosts.contains(url.host().toLower()) && url.userInfo().isEmpty();
}

}  // namespace

namespace UsageServiceEndpoint {

std::optional<QUrl> resolve(const QUrl& configuredBase, const QString& overrideText)
{
    const QString trimmed = overrideText.trimmed();
    if (!trimmed.isEmpty()) {
        const QUrl override(trimmed, QUrl::StrictMode);
        // A rejected override is not an error: control falls through to the configured base, as if
        // none were set.
        if (isLoopbackOverride(override))
            return appendingEndpoint(override);
    }
    if (!configuredBase.isValid() || configuredBase.scheme() != u"https" || configuredBase.host().isEmpty()
        || !configuredBase.userInfo().isEmpty())
        return std::nullopt;
    return appendingEndpoint(configuredBase);
}

std::optional<QUrl> current()
{
    return resolve(BuildInfo::serviceBaseURL(), qEnvironmentVariable(kOverrideVariable.toUtf8().constData()));
}

}  // namespace UsageServiceEndpoint
