/*
 * Keeps granted hot keys in a map by reference and decides each request by two checks: the
 * combination is neither marked as taken nor registered already. Requests are settled at once or,
 * when answers come later, wait in m_pending until answerPending() applies the same checks. Both
 * ways draw references from m_nextRef, so a reference names either a waiting request or a
 * registration.
 */
#include "platform/memory/InMemoryHotKeyBackend.h"

std::optional<HotKeyBackend::RegistrationRef> InMemoryHotKeyBackend::registerHotKey(
    uint16_t keyCode, uint32_t modifiers, HotKeyID id)
{
    ++m_registerCalls;
    const Combination combination {keyCode, modifiers};
    if (m_taken.contains(combination) || isRegistered(keyCode, modifiers))
        return std::nullopt;
    const RegistrationRef ref = m_nextRef++;
    m_registrations.emplace(ref, Registration {combination, id});
    return ref;
}

std::optional<HotKeyBackend::Request> InMemoryHotKeyBackend::requestHotKeyFor(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id, Answer answer)
{
    if (!m_answersLater)
        return HotKeyBackend::requestHotKeyFor(purpose, keyCode, modifiers, id, std::move(answer));
    // The reference is handed out before the outcome is known, so the caller can withdraw the
    // request while it waits.
    const RegistrationRef ref = m_nextRef++;
    m_pending.push_back({ref, {{keyCode, modifiers}, id}, std::move(answer)});
    return Request {ref, true};
}

void InMemoryHotKeyBackend::answerPending()
{
    while (!m_pending.empty()) {
        // Taken off the queue before it is answered, because the answer may add or withdraw
        // requests. Of two waiting requests for one combination, the first is granted and the
        // second gets false.
        PendingRequest request = std::move(m_pending.front());
        m_pending.pop_front();
        ++m_registerCalls;
        const auto [keyCode, modifiers] = request.registration.combination;
        const bool registered = !m_taken.contains(request.registration.combination) && !isRegistered(keyCode, modifiers);
        if (registered)
            m_registrations.emplace(request.ref, request.registration);
        request.answer(registered);
    }
}

void InMemoryHotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    // A pending request is withdrawn: never answered.
    std::erase_if(m_pending, [ref](const PendingRequest& request) { return request.ref == ref; });
    m_registrations.erase(ref);
}

// Affects later requests only: a combination already registered stays registered and can still be
// pressed.
void InMemoryHotKeyBackend::setTaken(uint16_t keyCode, uint32_t modifiers, bool taken)
{
    if (taken)
        m_taken.insert({keyCode, modifiers});
    else
        m_taken.erase({keyCode, modifiers});
}

bool InMemoryHotKeyBackend::isRegistered(uint16_t keyCode, uint32_t modifiers) const
{
    for (const auto& [ref, registration] : m_registrations) {
        if (registration.combination == Combination {keyCode, modifiers})
            return true;
    }
    return false;
}

bool InMemoryHotKeyBackend::press(uint16_t keyCode, uint32_t modifiers)
{
    for (const auto& [ref, registration] : m_registrations) {
        if (registration.combination == Combination {keyCode, modifiers})
            return dispatchPress(registration.id);
    }
    return false;
}
