/*
 * Runs the browser verification from start to proof. verify() asks the service for a flow, has
 * validatedURL() check the reply before anything is opened, opens the page and then polls the
 * flow's status until it is verified, expired, cancelled or failing too often. The wait, the clock
 * and the browser opener are passed in, so the loop depends on no real time or desktop.
 */
#include "account/BrowserLoginVerifier.h"

#include <exception>
#include <optional>
#include <utility>

#include <QUrlQuery>

#include "account/AccountText.h"
#include "account/BrowserLoginPollingError.h"
#include "account/WebMembershipBilling.h"
#include "account/WebMembershipError.h"

namespace {

WebMembershipError invalidAddress()
{
    return WebMembershipError::message(
        accountText("浏览器验证地址无效，请重试。", "The browser verification address is invalid. Try again."));
}

WebMembershipError expired()
{
    return WebMembershipError::message(
        accountText("安全验证已过期，请重新验证。", "Security verification expired. Start again."));
}

// Exactly the prefix plus kIdentifierBodyLength characters from A-Z, a-z, 0-9, "_" and "-". The
// comparison is by ASCII range because Unicode letter tests would let other scripts through. A
// prefix that is missing from the build fails the length test, so no identifier passes then.
bool hasIdentifierForm(const QString& text, const QString& prefix)
{
    if (prefix.size() != AccountServiceSettings::kPrefixLength || !text.startsWith(prefix)
        || text.size() != prefix.size() + BrowserLoginVerifier::kIdentifierBodyLength)
        return false;
    for (qsizetype i = prefix.size(); i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

// The first item of that name: absent, or its value (empty when it has none).
std::optional<QString> firstItem(const QList<QPair<QString, QString>>& items, const QString& name)
{
    for (const auto& [key, value] : items) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

}  // namespace

BrowserLoginVerifier::BrowserLoginVerifier(
    WebMembershipBilling& billing, AccountServiceSettings settings, OpenBrowser openBrowser, Delay delay, Clock now)
    : m_billing(billing)
    , m_settings(std::move(settings))
    , m_openBrowser(std::move(openBrowser))
    , m_delay(std::move(delay))
    , m_now(std::move(now))
{ }

BrowserLoginVerifier::Delay BrowserLoginVerifier::standardDelay()
{
    return [](CancellationToken token) { return sleepFor(kPollWaitSeconds, std::move(token)); };
}

// Checks the service's reply strictly, since the URL goes to the user's browser. Each failed check
// throws the same error, so the user sees one message whatever was wrong.
QUrl BrowserLoginVerifier::validatedURL(const BrowserLoginChallenge& challenge) const
{
    if (!hasIdentifierForm(challenge.flowID, m_settings.browserFlowIDPrefix)
        || !hasIdentifierForm(challenge.pollSecret, m_settings.browserPollSecretPrefix))
        throw invalidAddress();
    if (challenge.expiresIn < 1 || challenge.expiresIn > kMaxLifetimeSeconds)
        throw invalidAddress();
    if (challenge.browserURL.toUtf8().size() > kMaxBrowserURLBytes)
        throw invalidAddress();
    const QUrl url(challenge.browserURL, QUrl::StrictMode);
    if (!url.isValid() || !m_settings.serviceBaseURL)
        throw invalidAddress();
    if (url.scheme() != u"https" || url.host() != m_settings.serviceBaseURL->host())
        throw invalidAddress();
    // port() is -1 when the URL names none; an explicit 443 means the same for https.
    if (url.port() != -1 && url.port() != 443)
        throw invalidAddress();
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        throw invalidAddress();
    // Compared in encoded form, so a path that spells a slash as %2F does not count as equal.
    if (url.path(QUrl::FullyEncoded) != AccountServiceSettings::kLoginChallengePath)
        throw invalidAddress();
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Two items, with both names required below, means exactly one of each: "flow=a&flow=b" also
    // has two items but fails for want of a language.
    if (items.size() != 2)
        throw invalidAddress();
    const std::optional<QString> flow = firstItem(items, QStringLiteral("flow"));
    if (!flow || flow->isEmpty() || *flow != challenge.flowID)
        throw invalidAddress();
    const QString language = firstItem(items, QStringLiteral("language")).value_or(QString());
    if (language != u"en" && language != u"zh-CN")
        throw invalidAddress();
    // The poll secret belongs to the status requests; in the URL it would end up in the browser's
    // address bar and history.
    if (challenge.browserURL.contains(challenge.pollSecret))
        throw invalidAddress();
    return url;
}

// The coroutine uses this object's members after each suspension, so the verifier must outlive the
// task. The email and token are taken by value and live in the coroutine's own frame.
QCoro::Task<WebLoginProof> BrowserLoginVerifier::verify(QString email, CancellationToken token)
{
    token.throwIfCancelled();
    auto starting = m_billing.startBrowserLogin(email, token);
    const BrowserLoginChallenge flow = co_await starting;
    token.throwIfCancelled();
    const QUrl page = validatedURL(flow);
    // Counted on the local clock from the arrival of the reply, so the service's clock need not
    // agree with it.
    const QDateTime deadline = m_now().addSecs(flow.expiresIn);
    if (!m_openBrowser(page))
        throw WebMembershipError::message(
            accountText("无法打开浏览器，请重试。", "Could not open your browser. Try again."));

    int attempts = 0;
    int failures = 0;
    // Waits once before the first request, as the user has only just been shown the page.
    auto firstWait = m_delay(token);
    co_await firstWait;
    for (;;) {
        token.throwIfCancelled();
        if (m_now() >= deadline)
            throw expired();

        std::optional<BrowserLoginChallengeStatus> status;
        // The error is copied out of the handler because co_await is not allowed inside a catch
        // block, and the back-off below has to wait. Exceptions of other types leave verify() at
        // once.
        std::optional<BrowserLoginPollingError> pollingError;
        try {
            auto asking = m_billing.browserLoginStatus(flow.flowID, flow.pollSecret, token);
            status = co_await asking;
        } catch (const BrowserLoginPollingError& error) {
            pollingError = error;
        }

        if (status) {
            // A cancellation that came in during the request wins, even over a "verified" answer.
            token.throwIfCancelled();
            if (status->status == u"verified")
                co_return WebLoginProof::browser(flow.flowID, flow.pollSecret);
            if (status->status == u"expired")
                throw expired();
            if (status->status != u"pending")
                throw WebMembershipError::message(accountText(
                    "安全验证状态无效，请重新验证。", "The verification response is invalid. Start again."));
            // attempts counts the requests before this one, so the loop ends with request number
            // kMaxStatusRequests. With a limit of 3, the values 0 and 1 go on and 2 ends it.
            if (attempts == kMaxStatusRequests - 1)
                throw expired();
            // An answered request ends the run of failures, so the next failure starts again from
            // the shortest back-off.
            failures = 0;
            ++attempts;
            auto wait = m_delay(token);
            co_await wait;
            continue;
        }

        token.throwIfCancelled();
        // No status means the catch above stored an error, so it can be dereferenced.
        // kMaxFailuresInARow failures are tolerated and the next one is thrown to the caller.
        if (failures >= kMaxFailuresInARow)
            throw *pollingError;
        // Doubles with each failure in a row: 2, 4, then 8 waits. The usual wait at the end of the
        // loop adds one, so requests are 3, 5 and 9 waits apart, or 6, 10 and 18 seconds at two
        // seconds a wait.
        const int backOffWaits = 1 << (failures + 1);
        for (int i = 0; i < backOffWaits; ++i) {
            // The back-off is made of short waits so that the deadline and a cancellation are
            // noticed between them, not after the whole pause.
            if (m_now() >= deadline)
                throw expired();
            auto wait = m_delay(token);
            co_await wait;
            token.throwIfCancelled();
        }
        // Failed requests count toward the same total as answered ones, so mixing the two cannot
        // prolong the polling.
        if (attempts == kMaxStatusRequests - 1)
            throw expired();
        ++failures;
        ++attempts;
        auto wait = m_delay(token);
        co_await wait;
    }
}
