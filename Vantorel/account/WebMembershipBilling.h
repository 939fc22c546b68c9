#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "account/WebMembershipRecords.h"
#include "platform/CancellationToken.h"

// The account service as the sign-in sees it. Every operation runs on the main thread and
// throws WebMembershipError, BrowserLoginPollingError (browser status only) or TaskCancelled
// when `token` is cancelled. WebMembershipBillingClient is the real one; tests put their own
// in its place.
class WebMembershipBilling {
public:
    virtual ~WebMembershipBilling() = default;

    // GET /v1/membership/config, with the session token as bearer when one is given.
    virtual QCoro::Task<WebMembershipConfiguration> fetchConfiguration(
        std::optional<QString> sessionToken, CancellationToken token = {}) = 0;
    // POST /v1/membership/login/request with "email", "language" and the bot-check token
    // when one is given.
    virtual QCoro::Task<WebMembershipChallenge> requestLoginCode(
        QString email, std::optional<QString> turnstileToken, CancellationToken token = {}) = 0;
    // The same with a verified browser flow.
    virtual QCoro::Task<WebMembershipChallenge> requestLoginCodeWithBrowser(
        QString email, QString browserChallengeID, QString browserChallengeSecret, CancellationToken token = {}) = 0;
    virtual QCoro::Task<BrowserLoginChallenge> startBrowserLogin(QString email, CancellationToken token = {}) = 0;
    virtual QCoro::Task<BrowserLoginChallengeStatus> browserLoginStatus(
        QString flowID, QString pollSecret, CancellationToken token = {}) = 0;
    // A session whose token is well-formed and whose account id is not empty.
    virtual QCoro::Task<WebLoginSession> verifyLoginCode(
        QString challengeID, QString code, CancellationToken token = {}) = 0;
    virtual QCoro::Task<> logout(QString sessionToken, CancellationToken token = {}) = 0;
};
