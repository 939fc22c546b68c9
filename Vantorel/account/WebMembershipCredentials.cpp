#include "account/WebMembershipCredentials.h"

#include <utility>

#include "ai/AIError.h"
#include "ai/AISettingsStore.h"
#include "shell/KeychainVault.h"

WebMembershipCredentials::WebMembershipCredentials(QString account, KeychainVault* vault, AISettingsStore* settings)
    : m_account(std::move(account))
    , m_vault(vault)
    , m_settings(settings)
{ }

KeychainVault& WebMembershipCredentials::vault() const
{
    return m_vault ? *m_vault : settings().vault();
}

AISettingsStore& WebMembershipCredentials::settings() const
{
    // Built without the AI settings (a delegate without them): there is nowhere to keep a token.
    if (!m_settings)
        throw AIError::localized(QStringLiteral("AI 服务授权尚未就绪。截图、贴图和本机文字识别仍可正常使用。"));
    return *m_settings;
}

QCoro::Task<std::optional<QString>> WebMembershipCredentials::readToken() const
{
    // The vault reads with keychain interaction off and records a read that needs the user.
    auto reading = vault().readAsync(m_account);
    co_return co_await reading;
}

bool WebMembershipCredentials::hasPendingAuthorization() const
{
    return vault().hasPendingOperation(m_account);
}

QCoro::Task<> WebMembershipCredentials::storeToken(QString token) const
{
    if (m_vault) {
        auto saving = m_vault->saveAsync(token, m_account);
        co_await saving;
    } else {
        auto connecting = settings().connectHostedAsync(token);
        co_await connecting;
    }
}

QCoro::Task<> WebMembershipCredentials::deleteToken() const
{
    auto deleting = vault().deleteItemAsync(m_account);
    co_await deleting;
}

QCoro::Task<> WebMembershipCredentials::authorizePendingOperations() const
{
    auto authorizing = vault().authorizePendingOperationsAsync(m_account);
    co_await authorizing;
}
