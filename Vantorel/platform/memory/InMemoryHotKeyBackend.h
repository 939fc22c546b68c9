#pragma once

#include <deque>
#include <map>
#include <set>
#include <utility>

#include "platform/HotKeyBackend.h"

// A hot-key service that lives in memory, for tests: combinations can be marked as held by
// another program, registrations are counted, and presses are simulated. It can answer
// requests later, as a desktop's service over IPC does: then they wait for answerPending().
class InMemoryHotKeyBackend : public HotKeyBackend {
public:
    std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) override;
    std::optional<Request> requestHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id, Answer answer) override;
    void unregisterHotKey(RegistrationRef ref) override;

    // From now on requests are pending until answerPending().
    void setAnswersLater(bool later) { m_answersLater = later; }
    int pendingCount() const { return int(m_pending.size()); }
    // Answers the waiting requests in the order they came, and the ones made meanwhile.
    void answerPending();

    // Another program holds (or gives up) the combination.
    void setTaken(uint16_t keyCode, uint32_t modifiers, bool taken = true);
    bool isRegistered(uint16_t keyCode, uint32_t modifiers) const;
    // Registration requests that reached the service, granted or not.
    int registerCallCount() const { return m_registerCalls; }
    int registrationCount() const { return int(m_registrations.size()); }
    // A press of the combination: offered to the handlers when it is registered here.
    // True when a handler took it.
    bool press(uint16_t keyCode, uint32_t modifiers);

private:
    using Combination = std::pair<uint16_t, uint32_t>;
    struct Registration {
        Combination combination;
        HotKeyID id;
    };
    struct PendingRequest {
        RegistrationRef ref;
        Registration registration;
        Answer answer;
    };
    std::set<Combination> m_taken;
    std::deque<PendingRequest> m_pending;
    bool m_answersLater = false;
    std::map<RegistrationRef, Registration> m_registrations;
    RegistrationRef m_nextRef = 1;
    int m_registerCalls = 0;
};
