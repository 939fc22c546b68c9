#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// The replies of the account service that the sign-in reads. Each decodes from a JSON object:
// listed members must be present with their JSON type unless optional; others are ignored.
// A reply that does not decode gives nothing.

// A code request: {"challengeID": string, "expiresIn": integer seconds}.
struct WebMembershipChallenge {
    QString challengeID;
    qint64 expiresIn = 0;
    static std::optional<WebMembershipChallenge> decode(const QByteArray& json);
    friend bool operator==(const WebMembershipChallenge&, const WebMembershipChallenge&) = default;
};

// A browser flow: {"flowID", "pollSecret", "browserURL": strings, "expiresIn": integer}.
struct BrowserLoginChallenge {
    QString flowID;
    QString pollSecret;
    QString browserURL;
    qint64 expiresIn = 0;
    static std::optional<BrowserLoginChallenge> decode(const QByteArray& json);
};

// A browser flow's state: {"status": string}.
struct BrowserLoginChallengeStatus {
    QString status;
    static std::optional<BrowserLoginChallengeStatus> decode(const QByteArray& json);
};

// {"required": Boolean, "siteKey": optional string, "action": optional string}.
struct WebLoginChallengeConfiguration {
    bool required = false;
    std::optional<QString> siteKey;
    std::optional<QString> action;
    friend bool operator==(const WebLoginChallengeConfiguration&, const WebLoginChallengeConfiguration&) = default;
};

// The service configuration: {"available": Boolean, "loginChallenge": optional object}.
struct WebMembershipConfiguration {
    bool available = false;
    std::optional<WebLoginChallengeConfiguration> loginChallenge;
    static std::optional<WebMembershipConfiguration> decode(const QByteArray& json);
    friend bool operator==(const WebMembershipConfiguration&, const WebMembershipConfiguration&) = default;
};

// A verified code: {"accessToken": string, "account": {"id": string}}.
struct WebLoginSession {
    QString accessToken;
    QString accountID;
    static std::optional<WebLoginSession> decode(const QByteArray& json);
};
