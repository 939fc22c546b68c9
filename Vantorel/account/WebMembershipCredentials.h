#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

class AISettingsStore;
class KeychainVault;

// Where the session token lives: the keychain vault (its own, or the AI settings' shared one)
// under one account. The program builds it with no vault of its own and the hosted account,
// so the sign-in and the AI client's credential lookup use the same keychain item.
//
// Keychain work runs on the vault's worker thread; these resume on the calling thread.
class WebMembershipCredentials {
public:
    // `vault` null: the AI settings' vault. Without `settings` every use throws AIError.
    explicit WebMembershipCredentials(
        QString account, KeychainVault* vault = nullptr, AISettingsStore* settings = nullptr);

    const QString& account() const { return m_account; }
    bool hasOwnVault() const { return m_vault != nullptr; }
    // The vault that holds the token.
    KeychainVault& vault() const;
    AISettingsStore& settings() const;

    // The stored token, read without any prompt; nothing when no item exists. A read that
    // needs the user's authorisation is left pending in the vault and throws KeyVaultError.
    QCoro::Task<std::optional<QString>> readToken() const;
    // Whether an operation of the account waits for the user's authorisation.
    bool hasPendingAuthorization() const;
    // A vault of its own stores the token as it is; otherwise the AI settings select the
    // hosted service with it as its key. Throws KeyVaultError or AIError.
    QCoro::Task<> storeToken(QString token) const;
    QCoro::Task<> deleteToken() const;
    // Replays the account's deferred keychain operations; the keyring may prompt.
    QCoro::Task<> authorizePendingOperations() const;

private:
    QString m_account;
    KeychainVault* m_vault;
    AISettingsStore* m_settings;
};
