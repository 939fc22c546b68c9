/*
 * Stores, reads and deletes one text secret per account through a KeychainBackend. Direct calls
 * run with user interaction switched off; when the backend then needs the user, the operation is
 * noted in m_pendingAccounts and the error is thrown on. authorizePendingOperations later replays
 * the noted operations with interaction on, and keeps the texts it read or saved in
 * m_authorizedForThisLaunch, where read looks first. One process-wide lock guards both maps and
 * the interaction setting. The asynchronous forms run the same methods on a single worker thread
 * and rethrow their KeyVaultError to the awaiting code.
 */
#include "shell/KeychainVault.h"

#include <utility>

#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// One worker thread for every keychain call made through the asynchronous forms: the
// process-wide lock serialises them anyway, and a frozen keyring daemon then holds up only
// keychain work, never the shared thread pool.
QThreadPool* keychainThreadPool()
{
    // The pool is never deleted: a QThreadPool destructor waits for running jobs, so a stuck
    // keychain call could otherwise hold up the end of the program.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        // An idle program keeps no thread: the launch's lookups are over within a moment.
        created->setExpiryTimeout(2000);
        created->setObjectName(QStringLiteral("KeychainVault"));
        return created;
    }();
    return pool;
}

template <typename Result>
using Outcome = std::variant<Result, KeyVaultError>;

// Tells the errors that a replay with interaction on may settle from the rest. A cancelled request
// counts too, so the user can be asked again; failure and invalidData leave nothing pending.
bool needsUser(const KeyVaultError& error)
{
    return error.kind() == KeyVaultError::Kind::authorizationRequired || error.kind() == KeyVaultError::Kind::cancelled;
}

}  // namespace

// Switches user interaction as asked for the lifetime of the scope and restores the setting
// it found, also when the operation inside fails.
class KeychainVault::InteractionScope {
public:
    InteractionScope(KeychainBackend& backend, bool allowed)
        : m_backend(backend)
    {
        // When either call fails, the constructor throws and the destructor does not run, so the
        // guarded operation never starts.
        const auto [status, current] = backend.userInteractionAllowed();
        keyVaultError(status);
        m_previous = current;
        keyVaultError(backend.setUserInteractionAllowed(allowed));
    }
    ~InteractionScope()
    {
        // Nothing can be reported from here; the backends never refuse to restore.
        m_backend.setUserInteractionAllowed(m_previous);
    }
    InteractionScope(const InteractionScope&) = delete;
    InteractionScope& operator=(const InteractionScope&) = delete;

private:
    KeychainBackend& m_backend;
    bool m_previous = false;
};

KeychainVault::KeychainVault(std::shared_ptr<KeychainBackend> backend)
    : m_backend(std::move(backend))
{ }

// Shared by all vaults of the process, not one per object. It must be recursive because
// authorizePendingOperations takes it again for each account while already holding it.
std::recursive_mutex& KeychainVault::lock()
{
    static std::recursive_mutex processWideLock;
    return processWideLock;
}

// Returns only on success and throws otherwise. A missing item would become a plain failure here,
// so callers that accept one test for kItemNotFound first.
void KeychainVault::keyVaultError(qint32 status)
{
    switch (status) {
    case KeychainStatus::kSuccess:
        return;
    case KeychainStatus::kInteractionRequired:
    case KeychainStatus::kInteractionNotAllowed:
    case KeychainStatus::kAuthFailed:
        throw KeyVaultError::authorizationRequired();
    case KeychainStatus::kUserCanceled:
        throw KeyVaultError::cancelled();
    default:
        throw KeyVaultError::failure(status);
    }
}

KeychainQuery KeychainVault::baseQuery(const QString& account)
{
    KeychainQuery query;
    query.itemClass = KeychainItemClass::genericPassword;
    query.service = kServiceName;
    query.account = account;
    return query;
}

std::optional<QString> KeychainVault::keychainRead(const QString& account)
{
    KeychainQuery query = baseQuery(account);
    query.returnData = true;
    query.matchLimitOne = true;
    const KeychainCopyResult result = m_backend->copyMatching(query);
    if (result.status == KeychainStatus::kItemNotFound)
        return std::nullopt;
    keyVaultError(result.status);
    if (!result.data)
        throw KeyVaultError::invalidData();
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call: the bytes 61 C3 end inside a two-byte character and give invalidData, not "a".
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*result.data);
    if (decoder.hasError())
        throw KeyVaultError::invalidData();
    return text;
}

void KeychainVault::keychainWrite(const QString& value, const QString& account)
{
    const QByteArray bytes = value.toUtf8();
    KeychainQuery attributes;
    attributes.valueData = bytes;
    // Updating first replaces an existing item in place, so a refused write does not cost the old
    // secret, as deleting and adding could. Accessibility is set only when the item is new.
    const qint32 status = m_backend->update(baseQuery(account), attributes);
    if (status == KeychainStatus::kItemNotFound) {
        KeychainQuery item = baseQuery(account);
        item.valueData = bytes;
        item.accessibility = KeychainAccessibility::whenUnlockedThisDeviceOnly;
        keyVaultError(m_backend->add(item));
    } else {
        keyVaultError(status);
    }
    // Reached only after a successful write: the text kept from an earlier authorization is now
    // outdated, and read would prefer it to the new one.
    m_authorizedForThisLaunch.erase(account);
}

void KeychainVault::keychainRemove(const QString& account)
{
    const qint32 status = m_backend->remove(baseQuery(account));
    if (status != KeychainStatus::kItemNotFound)
        keyVaultError(status);
}

std::optional<QString> KeychainVault::read(const QString& account)
{
    std::lock_guard guard(lock());
    InteractionScope scope(*m_backend, false);
    try {
        std::optional<QString> result;
        if (const auto cached = m_authorizedForThisLaunch.find(account); cached != m_authorizedForThisLaunch.end())
            result = cached->second;
        else
            result = keychainRead(account);
        // Success settles only a noted read. A waiting save or delete has still not reached the
        // keychain and stays noted.
        if (const auto pending = m_pendingAccounts.find(account);
            pending != m_pendingAccounts.end() && std::holds_alternative<PendingRead>(pending->second))
            m_pendingAccounts.erase(pending);
        return result;
    } catch (const KeyVaultError& error) {
        // A pending save or delete says more than a read: keep it.
        if (needsUser(error) && !m_pendingAccounts.contains(account))
            m_pendingAccounts[account] = PendingRead {};
        throw;
    }
}

void KeychainVault::save(const QString& value, const QString& account)
{
    std::lock_guard guard(lock());
    InteractionScope scope(*m_backend, false);
    try {
        keychainWrite(value, account);
        m_pendingAccounts.erase(account);
    } catch (const KeyVaultError& error) {
        // Each account has one pending entry, so the latest blocked change wins: if saving "a" and
        // then "b" is blocked, only "b" is replayed. Other errors leave an earlier entry as it
        // was.
        if (needsUser(error))
            m_pendingAccounts[account] = PendingSave {value};
        throw;
    }
}

void KeychainVault::deleteItem(const QString& account)
{
    std::lock_guard guard(lock());
    InteractionScope scope(*m_backend, false);
    try {
        // Forgotten before the removal is tried, so that even when the removal is blocked, read no
        // longer answers from memory with a secret the caller wanted gone.
        m_authorizedForThisLaunch.erase(account);
        keychainRemove(account);
        m_pendingAccounts.erase(account);
    } catch (const KeyVaultError& error) {
        if (needsUser(error))
            m_pendingAccounts[account] = PendingDelete {};
        throw;
    }
}

bool KeychainVault::hasPendingOperation(const QString& account)
{
    // Does not wait, since the lock may be held for as long as a prompt is open. False therefore
    // means either nothing pending or a keychain call running on another thread.
    const std::unique_lock guard(lock(), std::try_to_lock);
    return guard.owns_lock() && m_pendingAccounts.contains(account);
}

void KeychainVault::authorizePendingOperations(const std::optional<QString>& account)
{
    std::lock_guard whole(lock());
    QList<QString> names;
    for (const auto& [name, operation] : m_pendingAccounts)
        names.append(name);  // std::map keeps the names in ascending order
    // Works from a copy of the names because each finished account is erased from the map. An
    // error ends the loop: with a, b and c pending and b cancelled, a is done while b and c stay
    // pending for the next attempt.
    for (const QString& name : names) {
        if (account && *account != name)
            continue;
        const auto pending = m_pendingAccounts.find(name);
        if (pending == m_pendingAccounts.end())
            continue;
        std::lock_guard single(lock());
        InteractionScope scope(*m_backend, true);
        const PendingOperation operation = pending->second;
        if (const auto* save = std::get_if<PendingSave>(&operation)) {
            keychainWrite(save->value, name);
            // Must follow keychainWrite, which erases this entry. Keeping the text lets later
            // reads in this launch succeed without asking the user again.
            m_authorizedForThisLaunch[name] = save->value;
        } else if (std::holds_alternative<PendingRead>(operation)) {
            if (const std::optional<QString> text = keychainRead(name))
                m_authorizedForThisLaunch[name] = *text;
            else
                m_authorizedForThisLaunch.erase(name);
        } else {
            m_authorizedForThisLaunch.erase(name);
            keychainRemove(name);
        }
        m_pendingAccounts.erase(name);
    }
}

// The account is taken by value because the coroutine may outlive the caller's argument. The job
// uses this vault through a plain pointer, so the vault must live until the job has finished.
QCoro::Task<std::optional<QString>> KeychainVault::readAsync(QString account)
{
    // The future is built before co_await: GCC 12 destroys a capturing lambda twice when it is
    // a temporary of the awaited expression.
    auto reading = QtConcurrent::run(keychainThreadPool(), [this, account]() -> Outcome<std::optional<QString>> {
        try {
            return read(account);
        } catch (const KeyVaultError& error) {
            return error;
        }
    });
    auto outcome = co_await reading;
    if (const auto* error = std::get_if<KeyVaultError>(&outcome))
        throw *error;
    co_return std::get<std::optional<QString>>(outcome);
}

namespace {

// Hands a KeyVaultError back as a value, with nullopt for success, so that the awaiting coroutine
// can throw the same type that the direct call throws.
template <typename Operation>
QFuture<std::optional<KeyVaultError>> runOnKeychainThread(Operation operation)
{
    return QtConcurrent::run(
        keychainThreadPool(), [operation = std::move(operation)]() -> std::optional<KeyVaultError> {
            try {
                operation();
                return std::nullopt;
            } catch (const KeyVaultError& error) {
                return error;
            }
        });
}

}  // namespace

QCoro::Task<> KeychainVault::saveAsync(QString value, QString account)
{
    auto saving = runOnKeychainThread([this, value, account] { save(value, account); });
    const auto error = co_await saving;
    if (error)
        throw *error;
}

QCoro::Task<> KeychainVault::deleteItemAsync(QString account)
{
    auto deleting = runOnKeychainThread([this, account] { deleteItem(account); });
    const auto error = co_await deleting;
    if (error)
        throw *error;
}

QCoro::Task<> KeychainVault::authorizePendingOperationsAsync(std::optional<QString> account)
{
    // The whole replay is one job on the only worker, so other asynchronous calls queue behind it
    // while the user answers prompts.
    auto authorizing = runOnKeychainThread([this, account] { authorizePendingOperations(account); });
    const auto error = co_await authorizing;
    if (error)
        throw *error;
}
