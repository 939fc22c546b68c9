/*
 * Imitates a keychain with a map from service and account to item. The four item operations take
 * the same path under m_mutex: record() logs the call and may answer with a scripted status, then
 * the lock gate may refuse, and only then are the items read or changed. The setters and getters
 * for tests skip the log and the gate, so a test can arrange or inspect items while the keychain
 * is locked.
 */
#include "platform/memory/InMemoryKeychain.h"

using namespace KeychainStatus;

namespace {
constexpr qint32 kDuplicateItem = -25299;
}

// The caller must hold m_mutex. A granted prompt unlocks the keychain for good, so later calls
// pass without a prompt until setLocked(true).
qint32 InMemoryKeychain::gateLocked()
{
    if (!m_locked)
        return kSuccess;
    if (!m_interactionAllowed)
        return kInteractionNotAllowed;
    if (!m_promptGranted)
        return kUserCanceled;
    m_locked = false;
    return kSuccess;
}

// The caller must hold m_mutex. Each scripted status is used once, in the order given; with the
// queue for that operation empty, the call goes on to the items.
std::optional<qint32> InMemoryKeychain::record(const Call& call)
{
    m_calls.append(call);
    auto& queue = m_scripted[call.operation];
    if (queue.empty())
        return std::nullopt;
    const qint32 status = queue.front();
    queue.pop_front();
    return status;
}

// The item is looked up before the gate, so a missing one gives kItemNotFound even when locked,
// and no prompt is answered for it. `found` may be used only on kSuccess.
qint32 InMemoryKeychain::reach(const KeychainQuery& query, Items::iterator& found)
{
    found = m_items.find({query.service, query.account});
    if (found == m_items.end())
        return kItemNotFound;
    return gateLocked();
}

KeychainCopyResult InMemoryKeychain::copyMatching(const KeychainQuery& query)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = record({Operation::copy, query, {}, m_interactionAllowed}))
        return {*status, std::nullopt};
    Items::iterator found;
    if (const qint32 status = reach(query, found); status != kSuccess)
        return {status, std::nullopt};
    // Without returnData the call still has to pass the gate, but tells only that the item exists.
    if (!query.returnData)
        return {kSuccess, std::nullopt};
    return {kSuccess, found->second.data};
}

qint32 InMemoryKeychain::update(const KeychainQuery& query, const KeychainQuery& attributes)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = record({Operation::update, query, attributes, m_interactionAllowed}))
        return *status;
    Items::iterator found;
    if (const qint32 status = reach(query, found); status != kSuccess)
        return status;
    if (!attributes.valueData)
        return kParam;
    // Only the data is replaced; the item keeps the accessibility it was added with.
    found->second.data = *attributes.valueData;
    return kSuccess;
}

qint32 InMemoryKeychain::add(const KeychainQuery& attributes)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = record({Operation::add, attributes, {}, m_interactionAllowed}))
        return *status;
    // Unlike in reach(), the gate comes first: a locked keychain refuses before it tells whether
    // the item is a duplicate.
    if (const qint32 status = gateLocked(); status != kSuccess)
        return status;
    if (!attributes.valueData)
        return kParam;
    const std::pair key {attributes.service, attributes.account};
    if (m_items.contains(key))
        return kDuplicateItem;
    m_items[key] = {*attributes.valueData, attributes.accessibility};
    return kSuccess;
}

qint32 InMemoryKeychain::remove(const KeychainQuery& query)
{
    std::lock_guard guard(m_mutex);
    if (const auto status = record({Operation::remove, query, {}, m_interactionAllowed}))
        return *status;
    Items::iterator found;
    if (const qint32 status = reach(query, found); status != kSuccess)
        return status;
    m_items.erase(found);
    return kSuccess;
}

std::pair<qint32, bool> InMemoryKeychain::userInteractionAllowed()
{
    std::lock_guard guard(m_mutex);
    return {kSuccess, m_interactionAllowed};
}

qint32 InMemoryKeychain::setUserInteractionAllowed(bool allowed)
{
    std::lock_guard guard(m_mutex);
    m_interactionAllowed = allowed;
    return kSuccess;
}

// Replaces an existing item without complaint, where add() would answer kDuplicateItem.
void InMemoryKeychain::setItem(const QString& service, const QString& account, const Item& item)
{
    std::lock_guard guard(m_mutex);
    m_items[{service, account}] = item;
}

std::optional<InMemoryKeychain::Item> InMemoryKeychain::item(const QString& service, const QString& account) const
{
    std::lock_guard guard(m_mutex);
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return std::nullopt;
    return found->second;
}

void InMemoryKeychain::setLocked(bool locked)
{
    std::lock_guard guard(m_mutex);
    m_locked = locked;
}

bool InMemoryKeychain::isLocked() const
{
    std::lock_guard guard(m_mutex);
    return m_locked;
}

void InMemoryKeychain::setPromptGranted(bool granted)
{
    std::lock_guard guard(m_mutex);
    m_promptGranted = granted;
}

void InMemoryKeychain::scriptStatus(Operation operation, qint32 status)
{
    std::lock_guard guard(m_mutex);
    m_scripted[operation].push_back(status);
}

QList<InMemoryKeychain::Call> InMemoryKeychain::calls() const
{
    std::lock_guard guard(m_mutex);
    return m_calls;
}

void InMemoryKeychain::clearCalls()
{
    std::lock_guard guard(m_mutex);
    m_calls.clear();
}
