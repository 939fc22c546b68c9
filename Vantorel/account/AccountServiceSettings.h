#pragma once

#include <optional>

#include <QString>
#include <QUrl>
#include <QVariantMap>

// Where the account service is and the fixed forms of what it hands out, taken from the
// build's information file (CMake cache variables, see README). Built once per process.
//
// The base URL must be an https origin. A test or end-to-end run may point the program at a
// stub on the loopback interface through VANTOREL_ACCOUNT_SERVICE_BASE_URL (http or https);
// any other override is ignored, so the session token never travels in the clear.
struct AccountServiceSettings {
    // The service origin; absent when the build's value is not a usable https origin.
    std::optional<QUrl> serviceBaseURL;
    // The bot-check service's host, whose frames the verification page may load.
    QString botCheckHost;
    // The three-character prefixes of session tokens, browser flow ids and poll secrets.
    QString sessionTokenPrefix;
    QString browserFlowIDPrefix;
    QString browserPollSecretPrefix;

    static constexpr qsizetype kPrefixLength = 3;
    static constexpr qsizetype kMinimumSessionTokenLength = 24;
    static inline const QString kLoginChallengePath = QStringLiteral("/v1/membership/login/challenge");

    // The running build's settings (with the loopback override applied).
    static const AccountServiceSettings& current();
    // The settings of an information file and an override value (empty: none).
    static AccountServiceSettings fromInfo(const QVariantMap& info, const QString& baseURLOverride);

    // True for an https origin: a host, no user, password, query or fragment, no path
    // beyond "/". With `allowLoopbackHTTP`, http on a loopback host passes too.
    static bool isUsableBaseURL(const QUrl& url, bool allowLoopbackHTTP);
    static bool isLoopbackHost(const QString& host);

    // The base URL with `path` appended; nothing when the service is not configured.
    std::optional<QUrl> url(const QString& path) const;
    // The security-verification page.
    std::optional<QUrl> loginChallengeURL() const;
    // Begins with the session token prefix and has at least 24 characters.
    bool isWellFormedSessionToken(const QString& token) const;
    bool hasSessionTokenPrefix(const QString& token) const;
};
