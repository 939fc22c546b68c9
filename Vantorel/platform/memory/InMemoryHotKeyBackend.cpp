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

void InMemoryHotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    m_registrations.erase(ref);
}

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
