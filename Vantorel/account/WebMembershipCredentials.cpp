#include "account/WebMembershipCredentials.h"

#include <utility>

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
    return m_settings ? *m_settings : AISettingsStore::shared();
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
