#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/KeychainBackend.h"

// A keychain held in memory, for tests: it answers the statuses of the real one, can be
// locked (then, as a locked keyring, it refuses while interaction is off and "prompts" while
// it is on, the prompt being granted or dismissed as set), and can be told the status of
// the next calls of an operation. Every call is recorded.
class InMemoryKeychain : public KeychainBackend {
public:
    enum class Operation { copy, update, add, remove };

    struct Item {
        QByteArray data;
        std::optional<KeychainAccessibility> accessibility;
    };

    struct Call {
        Operation operation;
        KeychainQuery query;
        KeychainQuery attributes;  // update only
        bool interactionAllowed = false;
    };

    KeychainCopyResult copyMatching(const KeychainQuery& query) override;
    qint32 update(const KeychainQuery& query, const KeychainQuery& attributes) override;
    qint32 add(const KeychainQuery& attributes) override;
    qint32 remove(const KeychainQuery& query) override;
    std::pair<qint32, bool> userInteractionAllowed() override;
    qint32 setUserInteractionAllowed(bool allowed) override;

    void setItem(const QString& service, const QString& account, const Item& item);
    std::optional<Item> item(const QString& service, const QString& account) const;
    void setLocked(bool locked);
    bool isLocked() const;
    // What an unlock prompt does while interaction is allowed (granted by default).
    void setPromptGranted(bool granted);
    // The next call of `operation` answers `status` without touching the items.
    void scriptStatus(Operation operation, qint32 status);
    QList<Call> calls() const;
    void clearCalls();

private:
    // kSuccess when the operation may go on; may "prompt" while interaction is allowed.
    using Items = std::map<std::pair<QString, QString>, Item>;

    qint32 gateLocked();
    // Records the call; the status scripted for its operation, if any.
    std::optional<qint32> record(const Call& call);
    // The item `query` names, behind the lock gate: kItemNotFound, the gate's refusal, or
    // kSuccess with `found` set.
    qint32 reach(const KeychainQuery& query, Items::iterator& found);

    mutable std::mutex m_mutex;
    Items m_items;
    std::map<Operation, std::deque<qint32>> m_scripted;
    QList<Call> m_calls;
    bool m_locked = false;
    bool m_promptGranted = true;
    bool m_interactionAllowed = true;
};
