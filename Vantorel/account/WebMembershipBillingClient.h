#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "account/AccountServiceSettings.h"
#include "account/MembershipTransport.h"
#include "account/WebMembershipBilling.h"
#include "account/WebMembershipError.h"

// The HTTP client of the account service: JSON requests under the service's base URL, every
// reply and transport failure turned into a decoded record or an error with a user text.
// Built once at start-up and shared by the sign-in, the verification window and the browser
// verification. Main thread only; any number of operations may be in flight.
class WebMembershipBillingClient final : public WebMembershipBilling {
public:
    static constexpr qint64 kMaxReplyBytes = 128'000;
    static inline const QString kBrowserStatusPath = QStringLiteral("/v1/membership/login/browser/status");

    // Without a transport the client uses a MembershipSession of its own.
    explicit WebMembershipBillingClient(
        AccountServiceSettings settings = AccountServiceSettings::current(), MembershipTransport transport = {});

    const AccountServiceSettings& settings() const { return m_settings; }

    QCoro::Task<WebMembershipConfiguration> fetchConfiguration(
        std::optional<QString> sessionToken, CancellationToken token = {}) override;
    QCoro::Task<WebMembershipChallenge> requestLoginCode(
        QString email, std::optional<QString> turnstileToken, CancellationToken token = {}) override;
    QCoro::Task<WebMembershipChallenge> requestLoginCodeWithBrowser(QString email, QString browserChallengeID,
        QString browserChallengeSecret, CancellationToken token = {}) override;
    QCoro::Task<BrowserLoginChallenge> startBrowserLogin(QString email, CancellationToken token = {}) override;
    QCoro::Task<BrowserLoginChallengeStatus> browserLoginStatus(
        QString flowID, QString pollSecret, CancellationToken token = {}) override;
    QCoro::Task<WebLoginSession> verifyLoginCode(
        QString challengeID, QString code, CancellationToken token = {}) override;
    QCoro::Task<> logout(QString sessionToken, CancellationToken token = {}) override;

    // Sends one request (GET without a body, POST with one) and returns the body of a 2xx
    // reply; throws everything else.
    QCoro::Task<QByteArray> send(
        QString path, std::optional<QString> sessionToken, std::optional<QJsonObject> body, CancellationToken token);

    // The error of a reply that is not a usable 2xx one, or nothing for a usable one.
    std::optional<std::exception_ptr> replyError(const QString& path, const MembershipReply& reply) const;
    // The error a caller sees for a failed transfer on `path`.
    static std::exception_ptr transportFailure(const QString& path, const MembershipTransportError& error);
    static WebMembershipError incompleteResponse();

private:
    MembershipTransport m_transport;
    AccountServiceSettings m_settings;
};
