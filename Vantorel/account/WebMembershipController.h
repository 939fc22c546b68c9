#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "account/AccountServiceSettings.h"
#include "account/WebLoginProof.h"
#include "account/WebMembershipCredentials.h"
#include "account/WebMembershipRecords.h"
#include "platform/CancellationToken.h"

class WebMembershipBilling;

// The e-mail sign-in: its state and its actions (request a code, verify it, sign out, restore
// access to a stored sign-in). A surface drives it and redraws on `onChange`. Main thread only;
// the actions never throw, every outcome shows in the state. The three network actions do
// nothing while one of them runs (`isBusy`).
class WebMembershipController : public QObject {
    Q_OBJECT
public:
    // The security verification: a proof for the address, or an error (a closed window).
    using VerifyLoginChallenge = std::function<QCoro::Task<WebLoginProof>(QString email, CancellationToken token)>;

    static constexpr qsizetype kMaxEmailBytes = 254;
    static constexpr qsizetype kMaxTurnstileTokenBytes = 2048;
    static constexpr qsizetype kCodeLength = 6;
    // How long a sign-out keeps telling the service before it gives up.
    static constexpr std::chrono::milliseconds kLogoutBound {10'000};

    WebMembershipController(WebMembershipBilling& billing, std::unique_ptr<WebMembershipCredentials> credentials,
        AccountServiceSettings settings = AccountServiceSettings::current(), QObject* parent = nullptr);
    ~WebMembershipController() override;

    // Without a hook, a service that asks for verification gets the not-configured text.
    VerifyLoginChallenge verifyLoginChallenge;
    std::function<void()> onChange;

    QCoro::Task<> requestCode(QString email);
    QCoro::Task<> verifyCode(QString email, QString code);
    // Deletes the stored token and signs out at once; the service is told afterwards, at most
    // for the logout bound, and its answer changes nothing. A token that cannot be deleted
    // keeps the user signed in, with the keyring's error shown.
    QCoro::Task<> signOut();
    QCoro::Task<> restoreLogin();
    // The hosted AI service refused `rejected`: unless the user has signed in with another
    // token since, the stored token is deleted and the controller is signed out, showing that
    // the session ended. A keyring that fails here leaves the stored token to the next refusal.
    QCoro::Task<> forgetRejectedSession(QString rejected);
    // Reads the stored token and fetches the service configuration (with the token as bearer
    // while signed in), as a busy action. The surface runs it before the first code request.
    QCoro::Task<> load();

    void handleActionError(std::exception_ptr error);
    void fail(const QString& message);
    void setLogoutBound(std::chrono::milliseconds bound) { m_logoutBound = bound; }
    // Whether a signed-out session is still being reported to the service.
    bool isTellingServiceOfLogout() const { return m_logoutsInFlight > 0; }

    bool isSignedIn() const;
    bool isBusy() const { return m_isBusy; }
    bool isFailure() const { return m_isFailure; }
    bool hasNotice() const { return m_hasNotice; }
    const QString& message() const { return m_message; }
    const std::optional<QString>& token() const { return m_token; }
    // The token when it carries the session prefix: what usage uploads may send.
    std::optional<QString> cachedMembershipToken() const;
    const std::optional<WebMembershipChallenge>& challenge() const { return m_challenge; }
    const std::optional<QString>& challengeEmail() const { return m_challengeEmail; }
    const std::optional<WebMembershipConfiguration>& configuration() const { return m_configuration; }
    const WebMembershipCredentials& credentials() const { return *m_credentials; }
    bool hasPendingAuthorization() const { return m_credentials->hasPendingAuthorization(); }

    // The checks of the typed address and code.
    static bool isValidEmail(const QString& trimmed);
    static bool isValidCode(const QString& trimmed);

private:
    // An action's steps; `self` goes null when the controller is destroyed meanwhile.
    using ActionBody = std::function<QCoro::Task<>(QPointer<WebMembershipController> self, CancellationToken lifetime)>;

    // Runs `body` as the busy action: busy while it runs, and a failure it throws shown
    // through handleActionError. Nothing is touched once the controller is gone. `body` is
    // kept in this coroutine's frame, so a coroutine lambda's captures outlive its run.
    QCoro::Task<> runAction(ActionBody body);
    void beginAction();
    void endAction();
    void changed();
    bool isAvailable() const;
    QCoro::Task<> loadState(QPointer<WebMembershipController> self);
    void tellServiceOfLogout(const QString& token);

    WebMembershipBilling& m_billing;
    std::unique_ptr<WebMembershipCredentials> m_credentials;
    AccountServiceSettings m_settings;
    std::optional<QString> m_token;
    std::optional<WebMembershipChallenge> m_challenge;
    std::optional<QString> m_challengeEmail;
    std::optional<WebMembershipConfiguration> m_configuration;
    bool m_isBusy = false;
    bool m_isFailure = false;
    bool m_hasNotice = false;
    QString m_message;
    std::chrono::milliseconds m_logoutBound = kLogoutBound;
    int m_logoutsInFlight = 0;
    // Cancelled with the controller: a running action then ends silently.
    CancellationToken m_lifetime;
};
