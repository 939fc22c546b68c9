#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <QString>

#include <qcoro/qcorotask.h>

#include "platform/KeychainBackend.h"
#include "shell/KeyVaultError.h"

// The application's secrets (AI provider keys, the account session token): one
// generic-password item per account name, all under one service name.
//
// Ordinary operations never let the keychain ask the user anything: they run with user
// interaction switched off, and one that would need the user's permission (a locked
// keyring) fails with KeyVaultError::authorizationRequired and is remembered as pending.
// authorizePendingOperations() replays the pending operations with interaction allowed (the
// keyring may then show its unlock prompt) and keeps what it read or wrote for the rest of
// the launch.
//
// Threads: the synchronous operations block the calling thread until the keychain answers,
// bounded by the backend's time-out (the Secret Service backend gives up after a few
// seconds, or after two minutes while an unlock prompt waits for the user). Call them from
// a worker thread; on the GUI thread use the *Async forms, which run the same operation on
// the keychain's own worker thread and resume on the caller's thread. Every operation of
// every vault is serialised by one process-wide recursive lock.
class KeychainVault {
public:
    static inline const QString kServiceName = QStringLiteral("dev.dorvik.larkvisepro.models");

    // Over `backend`: the keychain PlatformServices chose, or a test's own.
    explicit KeychainVault(std::shared_ptr<KeychainBackend> backend);

    // The stored text, or nothing when the account has no item.
    std::optional<QString> read(const QString& account);
    void save(const QString& value, const QString& account);
    // Deleting a missing item is no error. (`delete` is a reserved word.)
    void deleteItem(const QString& account);
    // Replays the pending operations of `account`, or of every account (in ascending order
    // of name) when none is given, with user interaction allowed. Stops at the first failure,
    // which stays pending.
    void authorizePendingOperations(const std::optional<QString>& account = std::nullopt);

    // The same operations on the keychain worker thread; the vault must outlive the call.
    QCoro::Task<std::optional<QString>> readAsync(QString account);
    QCoro::Task<> saveAsync(QString value, QString account);
    QCoro::Task<> deleteItemAsync(QString account);
    QCoro::Task<> authorizePendingOperationsAsync(std::optional<QString> account = std::nullopt);

    // Throws the KeyVaultError of a non-zero status; returns for 0.
    // Whether an operation of `account` waits for the user's authorisation. Never waits for the
    // lock: while another keychain operation holds it, the answer is false (ask again once that
    // operation has ended), so the GUI thread may call it.
    bool hasPendingOperation(const QString& account);

    static void keyVaultError(qint32 status);
    static KeychainQuery baseQuery(const QString& account);

    static std::recursive_mutex& lock();

private:
    struct PendingSave {
        QString value;
    };
    struct PendingRead { };
    struct PendingDelete { };
    using PendingOperation = std::variant<PendingSave, PendingRead, PendingDelete>;

    class InteractionScope;

    std::optional<QString> keychainRead(const QString& account);
    void keychainWrite(const QString& value, const QString& account);
    void keychainRemove(const QString& account);

    std::shared_ptr<KeychainBackend> m_backend;
    std::map<QString, PendingOperation> m_pendingAccounts;
    std::map<QString, QString> m_authorizedForThisLaunch;
};
