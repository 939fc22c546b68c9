/*
 * Carries out the account operations as JSON exchanges over a replaceable transport. Each
 * operation gathers its fields, awaits send and decodes the reply, except logout, which needs no
 * answer beyond success. The private send holds the common path: address, bearer rule, headers,
 * transport, then error mapping. transportFailure maps exchanges that broke off and replyError
 * maps answers that came back. Both look at the path, because passing failures of a browser status
 * request become BrowserLoginPollingError, which a poller can tell from final errors.
 */
#include "account/WebMembershipBillingClient.h"

#include <utility>

#include <QJsonDocument>

#include "account/AccountText.h"
#include "account/BrowserLoginPollingError.h"
#include "account/MembershipSession.h"
#include "account/WebMembershipError.h"
#include "ai/HostedServiceErrors.h"

namespace {

const QString kConfigPath = QStringLiteral("/v1/membership/config");
const QString kRequestPath = QStringLiteral("/v1/membership/login/request");
const QString kBrowserStartPath = QStringLiteral("/v1/membership/login/browser/start");
const QString kVerifyPath = QStringLiteral("/v1/membership/login/verify");
const QString kLogoutPath = QStringLiteral("/v1/membership/logout");

constexpr int kUnauthorizedStatus = 401;
constexpr int kTooManyRequestsStatus = 429;

struct CodeText {
    const char* code;
    const char* chinese;
    const char* english;
};

// Matched by exact code. Several codes share a text on purpose of the same advice:
// "challenge_expired" and "invalid_code" both tell the user to request a new code.
const CodeText kCodeTexts[] = {
    {"verification_required", "安全验证未完成，请重新获取验证码。",
        "Security verification did not complete. Request a new code."},
    {"verification_failed", "安全验证未完成，请重新获取验证码。",
        "Security verification did not complete. Request a new code."},
    {"verification_unavailable", "安全验证未完成，请重新获取验证码。",
        "Security verification did not complete. Request a new code."},
    {"invalid_email", "邮箱地址无效，请检查后重试。", "The email address is invalid. Check it and try again."},
    {"email_unavailable", "暂时无法发送验证码，请稍后重试。",
        "The verification email could not be sent. Please try again later."},
    {"invalid_code", "验证码不正确或已过期，请重新获取。", "The code is incorrect or expired. Request a new code."},
    {"invalid_or_expired_code", "验证码不正确或已过期，请重新获取。",
        "The code is incorrect or expired. Request a new code."},
    {"challenge_expired", "验证码不正确或已过期，请重新获取。",
        "The code is incorrect or expired. Request a new code."},
    {"invalid_challenge", "验证码不正确或已过期，请重新获取。",
        "The code is incorrect or expired. Request a new code."},
    {"rate_limited", "操作过于频繁，请稍后重试。", "Too many attempts. Please try again later."},
    {"too_many_attempts", "操作过于频繁，请稍后重试。", "Too many attempts. Please try again later."},
};

// Serves both for replies with an unlisted code and for requests that send refuses before anything
// goes out.
QString generalText()
{
    return accountText(
        "暂时无法完成会员操作，请稍后重试。", "This membership action could not be completed. Try again later.");
}

QString connectionText()
{
    return accountText("暂时无法连接会员服务，请检查网络后重试。",
        "Could not connect to the membership service. Check your connection and try again.");
}

// Gives callers a record or an exception, so no operation returns an empty result.
template <typename Record>
Record decoded(const std::optional<Record>& record)
{
    if (!record)
        throw WebMembershipBillingClient::incompleteResponse();
    return *record;
}

}  // namespace

// An empty `transport` selects a MembershipSession of the client's own; one that is passed in
// replaces the network entirely.
WebMembershipBillingClient::WebMembershipBillingClient(AccountServiceSettings settings, MembershipTransport transport)
    : m_transport(transport ? std::move(transport) : MembershipSession::makeTransport())
    , m_settings(std::move(settings))
{ }

// One text for several cases: no HTTP answer, an oversized body, a body that does not decode, and
// a session with a malformed token or no account id.
WebMembershipError WebMembershipBillingClient::incompleteResponse()
{
    return WebMembershipError::message(accountText(
        "会员服务响应不完整，请稍后重试。", "The membership service returned an incomplete response. Try again."));
}

// Nothing means success. Errors come back as exception_ptr because their types differ and send
// rethrows them in one place. The order of the tests matters: size, success, busy status polls,
// 401, known codes, then the general text.
std::optional<std::exception_ptr> WebMembershipBillingClient::replyError(
    const QString& path, const MembershipReply& reply) const
{
    // The size is looked at before the status: an oversized reply is never read further.
    if (!reply.isHTTP || reply.body.size() >= kMaxReplyBytes)
        return std::make_exception_ptr(incompleteResponse());
    // Redirects are not followed by the default transport, so a 302 arrives here and is treated as
    // an error like a 4xx.
    if (reply.status >= 200 && reply.status <= 299)
        return std::nullopt;
    // Comes before the code lookup, so a 429 with "rate_limited" on the status path is still a
    // polling error. A 503 on another path goes on to the lookup.
    if (path == kBrowserStatusPath
        && (reply.status == kTooManyRequestsStatus || (reply.status >= 500 && reply.status <= 599)))
        return std::make_exception_ptr(BrowserLoginPollingError(
            accountText("安全验证服务暂时繁忙，请重试。", "Security verification is temporarily busy. Please retry.")));
    const QString code = HostedServiceErrors::errorCode(reply.body);
    // A 401 with one of these two codes means the typed code was wrong, not that the session
    // ended, so it goes on to the table. With another code, or none, it means unauthorized.
    if (reply.status == kUnauthorizedStatus && code != u"invalid_code" && code != u"invalid_or_expired_code")
        return std::make_exception_ptr(WebMembershipError::unauthorized());
    for (const CodeText& row : kCodeTexts) {
        if (code == QLatin1String(row.code))
            return std::make_exception_ptr(WebMembershipError::message(accountText(row.chinese, row.english)));
    }
    return std::make_exception_ptr(WebMembershipError::message(generalText()));
}

std::exception_ptr WebMembershipBillingClient::transportFailure(
    const QString& path, const MembershipTransportError& error)
{
    using Kind = MembershipTransportError::Kind;
    // Kind::other is left out: even a status request then gets the plain connection error instead
    // of a polling error.
    if (path == kBrowserStatusPath && error.kind() != Kind::other)
        return std::make_exception_ptr(BrowserLoginPollingError(accountText("验证连接已中断，请检查网络后重试。",
            "The verification connection was interrupted. Check your connection and retry.")));
    return std::make_exception_ptr(WebMembershipError::message(connectionText()));
}

QCoro::Task<QByteArray> WebMembershipBillingClient::send(
    QString path, std::optional<QString> sessionToken, std::optional<QJsonObject> body, CancellationToken token)
{
    token.throwIfCancelled();
    const std::optional<QUrl> url = m_settings.url(path);
    // A build without a usable https service address sends nothing at all.
    if (!url)
        throw WebMembershipError::message(generalText());
    // A bearer token travels only over https, or to a stub on this machine.
    if (sessionToken && url->scheme() != u"https" && !AccountServiceSettings::isLoopbackHost(url->host()))
        throw WebMembershipError::message(generalText());

    MembershipRequest request;
    request.url = *url;
    // The presence of a body picks the method, not its content: an empty object still makes a
    // POST, with "{}" as its body.
    request.method = body ? "POST" : "GET";
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    if (sessionToken)
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + sessionToken->toUtf8()});

    // Only transport errors are mapped; TaskCancelled passes through the handler to the caller.
    // The mapped error is thrown after the handler has ended, so it stands alone.
    std::exception_ptr failure;
    MembershipReply reply;
    try {
        auto exchange = m_transport(request, token);
        reply = co_await exchange;
    } catch (const MembershipTransportError& error) {
        failure = transportFailure(path, error);
    }
    if (failure)
        std::rethrow_exception(failure);
    // Cancellation that came while the reply was on its way wins over the reply, even a successful
    // one.
    token.throwIfCancelled();
    if (const auto error = replyError(path, reply))
        std::rethrow_exception(*error);
    co_return reply.body;
}

QCoro::Task<WebMembershipConfiguration> WebMembershipBillingClient::fetchConfiguration(
    std::optional<QString> sessionToken, CancellationToken token)
{
    // No body, so this is a GET. It is one of two operations that can carry a session token;
    // logout is the other.
    auto sending = send(kConfigPath, std::move(sessionToken), std::nullopt, token);
    const QByteArray body = co_await sending;
    co_return decoded(WebMembershipConfiguration::decode(body));
}

QCoro::Task<WebMembershipChallenge> WebMembershipBillingClient::requestLoginCode(
    QString email, std::optional<QString> turnstileToken, CancellationToken token)
{
    QJsonObject body {{u"email"_qs, email}, {u"language"_qs, accountServiceLanguage()}};
    // Without a token the key is absent from the body, not null or empty.
    if (turnstileToken)
        body.insert(u"turnstileToken"_qs, *turnstileToken);
    auto sending = send(kRequestPath, std::nullopt, body, token);
    const QByteArray reply = co_await sending;
    co_return decoded(WebMembershipChallenge::decode(reply));
}

QCoro::Task<WebMembershipChallenge> WebMembershipBillingClient::requestLoginCodeWithBrowser(
    QString email, QString browserChallengeID, QString browserChallengeSecret, CancellationToken token)
{
    // Goes to the same path as requestLoginCode; the service can tell the two apart only by the
    // keys in the body.
    const QJsonObject body {{u"email"_qs, email}, {u"language"_qs, accountServiceLanguage()},
        {u"browserChallengeID"_qs, browserChallengeID}, {u"browserChallengeSecret"_qs, browserChallengeSecret}};
    auto sending = send(kRequestPath, std::nullopt, body, token);
    const QByteArray reply = co_await sending;
    co_return decoded(WebMembershipChallenge::decode(reply));
}

QCoro::Task<BrowserLoginChallenge> WebMembershipBillingClient::startBrowserLogin(QString email, CancellationToken token)
{
    const QJsonObject body {{u"email"_qs, email}, {u"language"_qs, accountServiceLanguage()}};
    auto sending = send(kBrowserStartPath, std::nullopt, body, token);
    const QByteArray reply = co_await sending;
    co_return decoded(BrowserLoginChallenge::decode(reply));
}

QCoro::Task<BrowserLoginChallengeStatus> WebMembershipBillingClient::browserLoginStatus(
    QString flowID, QString pollSecret, CancellationToken token)
{
    // One poll without a retry: waiting and counting failures is the caller's part. The secret
    // travels in the POST body, not in the address.
    const QJsonObject body {{u"flowID"_qs, flowID}, {u"pollSecret"_qs, pollSecret}};
    auto sending = send(kBrowserStatusPath, std::nullopt, body, token);
    const QByteArray reply = co_await sending;
    co_return decoded(BrowserLoginChallengeStatus::decode(reply));
}

QCoro::Task<WebLoginSession> WebMembershipBillingClient::verifyLoginCode(
    QString challengeID, QString code, CancellationToken token)
{
    const QJsonObject body {{u"challengeID"_qs, challengeID}, {u"code"_qs, code}};
    auto sending = send(kVerifyPath, std::nullopt, body, token);
    const QByteArray reply = co_await sending;
    const WebLoginSession session = decoded(WebLoginSession::decode(reply));
    // A record can decode and still hold a malformed token or an empty account id, so both are
    // checked before a caller can get the session.
    if (!m_settings.isWellFormedSessionToken(session.accessToken) || session.accountID.isEmpty())
        throw incompleteResponse();
    co_return session;
}

QCoro::Task<> WebMembershipBillingClient::logout(QString sessionToken, CancellationToken token)
{
    // An empty object rather than nullopt, since nullopt would make this a GET. The reply body is
    // not decoded, so an empty 204 counts as success.
    auto sending = send(kLogoutPath, sessionToken, QJsonObject(), token);
    co_await sending;
}
