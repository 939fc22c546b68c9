/*
 * Drives the e-mail sign-in as coroutines that share one set of fields and report through
 * onChange. load reads the stored token and then the configuration, requestCode turns an address
 * into a challenge, verifyCode trades that challenge for a session token, and signOut drops the
 * token. Those four run through runAction, which holds the busy flag and hands what the body
 * throws to handleActionError. Order matters: isAvailable is false until a configuration has been
 * fetched, and verifyCode needs the challenge from requestCode. A co_await can outlast the
 * controller, so members are touched again only after a liveness check.
 */
#include "account/WebMembershipController.h"

#include <utility>

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include "account/AccountText.h"
#include "account/BrowserLoginPollingError.h"
#include "account/WebMembershipBilling.h"
#include "account/WebMembershipError.h"
#include "ai/AIError.h"
#include "shell/KeyVaultError.h"

namespace {

// The action ends here: the controller is gone or its action was cancelled.
struct Abandoned { };

// Call this after a co_await and before the next use of a member: the action bodies capture
// `this`, which dangles once the controller is destroyed. The throw unwinds the body into
// runAction, which then returns without touching anything.
void ensureAlive(const QPointer<WebMembershipController>& self)
{
    if (!self)
        throw Abandoned {};
}

QString trimmed(const QString& text)
{
    // QString::trimmed removes white space and line breaks of every script at both ends.
    return text.trimmed();
}

WebMembershipError verificationIncomplete()
{
    return WebMembershipError::message(
        accountText("安全验证未完成，请重试。", "Security verification did not complete. Try again."));
}

}  // namespace

// Only a reference to `billing` is kept, so it has to outlive the controller and the logout
// requests still running after it.
WebMembershipController::WebMembershipController(WebMembershipBilling& billing,
    std::unique_ptr<WebMembershipCredentials> credentials, AccountServiceSettings settings, QObject* parent)
    : QObject(parent)
    , m_billing(billing)
    , m_credentials(std::move(credentials))
    , m_settings(std::move(settings))
{ }

WebMembershipController::~WebMembershipController()
{
    m_lifetime.cancel();
}

bool WebMembershipController::isSignedIn() const
{
    return m_token && m_settings.hasSessionTokenPrefix(*m_token);
}

std::optional<QString> WebMembershipController::cachedMembershipToken() const
{
    return isSignedIn() ? m_token : std::nullopt;
}

bool WebMembershipController::isValidEmail(const QString& email)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"), QRegularExpression::UseUnicodePropertiesOption);
    return email.toUtf8().size() <= kMaxEmailBytes && pattern.match(email).hasMatch();
}

bool WebMembershipController::isValidCode(const QString& code)
{
    if (code.size() != kCodeLength)
        return false;
    // Looking at UTF-8 bytes admits ASCII digits only; full-width digits have the right length but
    // encode to bytes outside '0' to '9'.
    const QByteArray bytes = code.toUtf8();
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte >= '0' && byte <= '9'; });
}

bool WebMembershipController::isAvailable() const
{
    return m_configuration && m_configuration->available;
}

void WebMembershipController::changed()
{
    // Calling an empty std::function would throw, and the hook is optional.
    if (onChange)
        onChange();
}

void WebMembershipController::fail(const QString& message)
{
    m_message = message;
    m_isFailure = true;
    changed();
}

void WebMembershipController::beginAction()
{
    // The old message stays in place until the action sets a new one; only its failure mark is
    // cleared.
    m_isBusy = true;
    m_isFailure = false;
    changed();
}

void WebMembershipController::endAction()
{
    m_isBusy = false;
    changed();
}

QCoro::Task<> WebMembershipController::runAction(ActionBody body)
{
    // Both are copied into the coroutine frame because the members they come from die with the
    // controller. Nothing suspends between a caller's m_isBusy check and beginAction, so two
    // actions cannot both pass that check.
    const QPointer<WebMembershipController> self(this);
    const CancellationToken lifetime = m_lifetime;
    beginAction();
    std::exception_ptr failure;
    try {
        auto running = body(self, lifetime);
        co_await running;
    } catch (...) {
        // The exception is kept rather than handled here, so that the liveness check below comes
        // before any use of a member.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        handleActionError(failure);
    endAction();
}

void WebMembershipController::handleActionError(std::exception_ptr error)
{
    // Rethrowing lets the catch clauses sort the error by type. Cancellation and Abandoned leave
    // message and failure flag alone; the other errors end in fail() with their own text or the
    // general one.
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return;
    } catch (const Abandoned&) {
        return;
    } catch (const WebMembershipError& failure) {
        if (failure.kind() == WebMembershipError::Kind::unauthorized) {
            if (m_token && m_settings.hasSessionTokenPrefix(*m_token)) {
                // The session is gone at the service; the local copy goes too. A failure here
                // changes nothing the user could act on.
                auto deleting = m_credentials->deleteToken();
                // Runs detached, since this function cannot await. The lambda captures nothing and
                // takes the task as a parameter, which lives in the coroutine frame after the
                // temporary lambda is gone.
                [](QCoro::Task<> task) -> QCoro::Task<> {
                    try {
                        co_await task;
                    } catch (...) { }
                }(std::move(deleting));
            }
            // Cleared before fail() so that onChange already sees the signed-out state together
            // with the expiry text.
            m_token.reset();
        }
        fail(failure.localizedDescription());
    } catch (const BrowserLoginPollingError& failure) {
        fail(failure.localizedDescription());
    } catch (const AIError& failure) {
        fail(failure.localizedDescription());
    } catch (const KeyVaultError& failure) {
        fail(failure.localizedDescription());
    } catch (...) {
        fail(accountText("会员操作未完成，请重试。", "The membership action could not be completed. Try again."));
    }
}

QCoro::Task<> WebMembershipController::requestCode(QString typedEmail)
{
    if (m_isBusy || !isAvailable())
        co_return;
    const QString email = trimmed(typedEmail);
    if (!isValidEmail(email)) {
        fail(accountText("请输入有效的邮箱地址。", "Enter a valid email address."));
        co_return;
    }
    auto running = runAction(
        [this, email](QPointer<WebMembershipController> self, CancellationToken lifetime) -> QCoro::Task<> {
            // Stays empty when the service requires no verification, which selects the plain
            // request further down.
            std::optional<WebLoginProof> proof;
            // A reference into m_configuration, so it is read only before the first co_await. The
            // isAvailable check above guarantees that a configuration is present.
            const auto& challenge = m_configuration->loginChallenge;
            if (challenge && challenge->required) {
                if (!verifyLoginChallenge)
                    throw WebMembershipError::message(
                        accountText("安全验证服务尚未配置。", "Security verification is not configured."));
                auto verifying = verifyLoginChallenge(email, lifetime);
                proof = co_await verifying;
                ensureAlive(self);
                // Only a Turnstile proof is measured here: 2048 UTF-8 bytes pass, while 0 or 2049
                // end the action before a request is sent. A browser proof goes on as it is.
                if (const auto* turnstile = std::get_if<WebLoginProof::Turnstile>(&proof->value)) {
                    const qsizetype bytes = turnstile->token.toUtf8().size();
                    if (bytes == 0 || bytes > kMaxTurnstileTokenBytes)
                        throw verificationIncomplete();
                }
            }
            // A cancellation that arrived during the verification stops here, before the service
            // is asked to send a mail.
            lifetime.throwIfCancelled();

            std::optional<WebMembershipChallenge> reply;
            if (!proof) {
                auto requesting = m_billing.requestLoginCode(email, std::nullopt, lifetime);
                reply = co_await requesting;
            } else if (const auto* turnstile = std::get_if<WebLoginProof::Turnstile>(&proof->value)) {
                auto requesting = m_billing.requestLoginCode(email, turnstile->token, lifetime);
                reply = co_await requesting;
            } else {
                const auto& browser = std::get<WebLoginProof::Browser>(proof->value);
                auto requesting = m_billing.requestLoginCodeWithBrowser(
                    email, browser.flowID, browser.pollSecret, lifetime);
                reply = co_await requesting;
            }
            ensureAlive(self);
            if (reply->challengeID.isEmpty() || reply->expiresIn <= 0)
                throw WebMembershipError::message(
                    accountText("验证码发送失败，请重试。", "The code could not be sent. Try again."));
            // Challenge and address are set together because verifyCode compares the typed address
            // with this one. A request that fails earlier leaves the previous pair in place.
            m_challenge = reply;
            m_challengeEmail = email;
            m_hasNotice = true;
            m_message = accountText(
                "验证码已发送，请查看收件箱和垃圾邮件。", "Code sent. Check your inbox and spam folder.");
        });
    co_await running;
}

QCoro::Task<> WebMembershipController::verifyCode(QString typedEmail, QString typedCode)
{
    if (m_isBusy || !isAvailable() || !m_challenge)
        co_return;
    const QString email = trimmed(typedEmail);
    if (!m_challengeEmail || *m_challengeEmail != email) {
        m_challenge.reset();
        fail(accountText("邮箱已更改，请重新获取验证码。", "Your email changed. Request a new code."));
        co_return;
    }
    const QString code = trimmed(typedCode);
    // A malformed code is refused locally and keeps the challenge, so the user can correct the
    // typing.
    if (!isValidCode(code)) {
        fail(accountText("请输入邮件中的 6 位数字验证码。", "Enter the 6-digit code from your email."));
        co_return;
    }
    auto running = runAction(
        [this, code](QPointer<WebMembershipController> self, CancellationToken lifetime) -> QCoro::Task<> {
            auto verifying = m_billing.verifyLoginCode(m_challenge->challengeID, code, lifetime);
            const WebLoginSession session = co_await verifying;
            ensureAlive(self);
            // Checked before storing, so a malformed token does not reach the keychain.
            if (!m_settings.isWellFormedSessionToken(session.accessToken) || session.accountID.isEmpty())
                throw WebMembershipError::message(accountText(
                    "登录响应无效，请重新获取验证码。", "The sign-in response is invalid. Request a new code."));
            // Storing comes before m_token is set: if the keychain fails, the controller does not
            // show a sign-in that would be lost on restart, and the challenge is kept.
            auto storing = m_credentials->storeToken(session.accessToken);
            co_await storing;
            ensureAlive(self);
            m_token = session.accessToken;
            m_challenge.reset();
            m_challengeEmail.reset();
            // Shows the sign-in at once instead of after the configuration request below.
            changed();

            // The sign-in stands even when this refresh fails: its failure only shows.
            auto fetching = m_billing.fetchConfiguration(session.accessToken, lifetime);
            const WebMembershipConfiguration configuration = co_await fetching;
            ensureAlive(self);
            m_configuration = configuration;
        });
    co_await running;
}

QCoro::Task<> WebMembershipController::signOut()
{
    if (m_isBusy || !m_token)
        co_return;
    // Copied because m_token is cleared before the service is told.
    const QString token = *m_token;
    auto running = runAction([this, token](QPointer<WebMembershipController> self, CancellationToken) -> QCoro::Task<> {
        // The user asked for the secret to go: it goes first, whatever the service says.
        auto deleting = m_credentials->deleteToken();
        co_await deleting;
        ensureAlive(self);
        m_token.reset();
        m_challenge.reset();
        m_challengeEmail.reset();
        m_message = accountText("已退出登录。截图、贴图和本机 OCR 不受影响。",
            "Signed out. Capture, pinning and local OCR remain available.");
        // Not awaited, so the busy state ends without waiting for the service.
        tellServiceOfLogout(token);
    });
    co_await running;
}

void WebMembershipController::tellServiceOfLogout(const QString& token)
{
    // Best effort and bounded: the sign-out is already done, so no answer (an error, a 401, a
    // service that never answers) changes anything. The request ends with the controller.
    const CancellationToken request;
    // The request has its own token so that the time limit can end it without cancelling
    // m_lifetime. This relies on copies of a CancellationToken sharing one state, as the callbacks
    // cancel through copies.
    const CancellationToken lifetime = m_lifetime;
    lifetime.onCancel(this, [request] { request.cancel(); });
    QTimer::singleShot(m_logoutBound, this, [request] { request.cancel(); });
    // Counted before the coroutine starts, because it may finish before the call returns.
    ++m_logoutsInFlight;
    // Everything is passed as a parameter and nothing captured: the temporary lambda is gone while
    // the coroutine is suspended, but its parameters stay in the frame.
    [](QPointer<WebMembershipController> self, WebMembershipBilling& billing, QString token,
        CancellationToken request) -> QCoro::Task<> {
        try {
            auto loggingOut = billing.logout(std::move(token), request);
            co_await loggingOut;
        } catch (...) { }
        request.cancel();
        if (self)
            --self->m_logoutsInFlight;
    }(QPointer<WebMembershipController>(this), m_billing, token, request);
}

QCoro::Task<> WebMembershipController::forgetRejectedSession(QString rejected)
{
    // This is not a busy action and may overlap with one, so the token is compared again after the
    // waits.
    const QPointer<WebMembershipController> self(this);
    // False when no token is in memory, so a stored copy of the rejected token is still looked
    // for. With T1 rejected and T2 in memory it is true, and nothing is touched.
    const auto signedInElsewise = [this, &rejected] { return m_token && *m_token != rejected; };
    if (rejected.isEmpty() || signedInElsewise())
        co_return;
    try {
        auto reading = m_credentials->readToken();
        const std::optional<QString> stored = co_await reading;
        // `self` is tested first because the lambda reads through `this`. The stored token must
        // equal the rejected one, or a newer sign-in would be deleted.
        if (self && !signedInElsewise() && stored == rejected) {
            auto deleting = m_credentials->deleteToken();
            co_await deleting;
        }
    } catch (...) {
        // The in-memory sign-in ends all the same; the next refusal tries the keyring again.
    }
    // An empty m_token also differs from `rejected`, so a controller that was already signed out
    // shows no error.
    if (!self || m_token != rejected)
        co_return;
    m_token.reset();
    fail(WebMembershipError::unauthorized().localizedDescription());
}

QCoro::Task<> WebMembershipController::loadState(QPointer<WebMembershipController> self)
{
    const CancellationToken lifetime = m_lifetime;
    auto reading = m_credentials->readToken();
    const std::optional<QString> stored = co_await reading;
    ensureAlive(self);
    // A stored value without the session prefix counts as signed out but is left in the keychain.
    m_token = stored && m_settings.hasSessionTokenPrefix(*stored) ? stored : std::nullopt;
    // m_token is already set here, so a failed fetch keeps the sign-in unless the service answers
    // that the session is unauthorized.
    auto fetching = m_billing.fetchConfiguration(isSignedIn() ? m_token : std::nullopt, lifetime);
    const WebMembershipConfiguration configuration = co_await fetching;
    ensureAlive(self);
    m_configuration = configuration;
}

QCoro::Task<> WebMembershipController::load()
{
    if (m_isBusy)
        co_return;
    auto running = runAction(
        [this](QPointer<WebMembershipController> self, CancellationToken) { return loadState(std::move(self)); });
    co_await running;
}

QCoro::Task<> WebMembershipController::restoreLogin()
{
    if (m_isBusy)
        co_return;
    const QPointer<WebMembershipController> self(this);
    std::exception_ptr failure;
    try {
        // The busy flag is not set during this wait. If another action has started by the time it
        // ends, load() returns without doing anything.
        auto authorizing = m_credentials->authorizePendingOperations();
        co_await authorizing;
        ensureAlive(self);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        handleActionError(failure);
        // No endAction follows on this path, and handleActionError stays silent for a
        // cancellation, so the surface is told here.
        changed();
        co_return;
    }
    auto loading = load();
    co_await loading;
}
