// The account sign-in service of the delegate: one account-service client, the sign-in
// controller over the hosted key's keychain item, and the sign-in window.
#include "app/AppDelegate.h"

#include <memory>

#include "account-web/LoginChallengeWindow.h"
#include "account-web/SignInWindow.h"
#include "account/AccountServiceSettings.h"
#include "account/WebMembershipBillingClient.h"
#include "account/WebMembershipController.h"
#include "ai/AIClient.h"
#include "ai/AIConfiguration.h"
#include "capture/session/CaptureSession.h"
#include "usage/ProductUsageReporter.h"

void AppDelegate::installAccountSignIn()
{
    const AccountServiceSettings& settings = AccountServiceSettings::current();
    m_membershipClient = std::make_unique<WebMembershipBillingClient>(settings);
    // No vault of its own: the token is the hosted service's key in the AI settings' vault.
    m_membership = new WebMembershipController(*m_membershipClient,
        std::make_unique<WebMembershipCredentials>(AIConfiguration::kHostedKeychainAccount, nullptr, m_aiSettings),
        settings, this);
    WebMembershipBillingClient* client = m_membershipClient.get();
    m_membership->verifyLoginChallenge = [client, settings](QString email, CancellationToken token) {
        LoginChallengeWindow::Options options;
        return LoginChallengeWindow::obtainProof(std::move(email), *client, settings, std::move(token), options);
    };
    // A session the hosted AI service refuses is forgotten: the user signs in afresh.
    AIClient::shared().onHostedSessionRejected = [membership = m_membership](const QString& token) {
        if (membership)
            membership->forgetRejectedSession(token);
    };
    // Usage uploads carry the signed-in account's session token.
    m_usageReporter->sessionTokenPrefix = settings.sessionTokenPrefix;
    m_usageReporter->cachedMembershipToken = [membership = m_membership] {
        return membership ? membership->cachedMembershipToken() : std::nullopt;
    };
}

WebMembershipController* AppDelegate::membership() const
{
    return m_membership.data();
}

SignInWindow* AppDelegate::signInWindow() const
{
    return m_signInWindow.data();
}

void AppDelegate::showSignInWindow()
{
    if (!m_membership || terminating())
        return;
    if (!m_signInWindow) {
        m_signInWindow = new SignInWindow(*m_membership);
        m_signInWindow->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<AppDelegate> delegate(this);
        connect(m_signInWindow, &SignInWindow::closed, this, [delegate] {
            if (!delegate)
                return;
            // Closed: the window deletes itself and no longer counts as open.
            delegate->m_signInWindow = nullptr;
            delegate->capture().delegateWindowClosed(DelegateWindow::signIn);
        });
    }
    // A capture's overlays would cover the window and hold the keyboard: the capture steps
    // aside until the window closes.
    if (m_capture->session() && !m_capture->session()->ended())
        m_capture->suspendCaptureForWindow(DelegateWindow::signIn);
    if (m_signInWindow)
        m_signInWindow->present();
}
