#include "platform/HotKeyBackend.h"

#include <algorithm>

std::optional<HotKeyBackend::RegistrationRef> HotKeyBackend::registerHotKeyFor(
    const Purpose& /*purpose*/, uint16_t keyCode, uint32_t modifiers, HotKeyID id)
{
    return registerHotKey(keyCode, modifiers, id);
}

std::optional<HotKeyBackend::Request> HotKeyBackend::requestHotKeyFor(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id, Answer /*answer*/)
{
    if (const std::optional<RegistrationRef> ref = registerHotKeyFor(purpose, keyCode, modifiers, id))
        return Request {*ref, false};
    return std::nullopt;
}

void HotKeyBackend::retarget(RegistrationRef /*ref*/, const Purpose& /*purpose*/)
{ }

std::optional<std::string> HotKeyBackend::configurationLine(
    const Purpose& /*purpose*/, uint16_t /*keyCode*/, uint32_t /*modifiers*/) const
{
    return std::nullopt;
}

HotKeyBackend::HandlerRef HotKeyBackend::installHandler(Handler handler)
{
    const HandlerRef ref = m_nextHandlerRef++;
    m_handlers.push_back({ref, std::move(handler)});
    return ref;
}

void HotKeyBackend::removeHandler(HandlerRef ref)
{
    std::erase_if(m_handlers, [ref](const InstalledHandler& installed) { return installed.ref == ref; });
}

bool HotKeyBackend::dispatchPress(HotKeyID id)
{
    // A handler may install or remove handlers while it runs, so walk a snapshot of the refs
    // and skip the ones that are gone by the time their turn comes.
    std::vector<HandlerRef> refs;
    refs.reserve(m_handlers.size());
    for (auto it = m_handlers.rbegin(); it != m_handlers.rend(); ++it)
        refs.push_back(it->ref);
    for (HandlerRef ref : refs) {
        const auto it = std::find_if(m_handlers.begin(), m_handlers.end(),
            [ref](const InstalledHandler& installed) { return installed.ref == ref; });
        if (it == m_handlers.end())
            continue;
        const Handler handler = it->handler;
        if (handler(id))
            return true;
    }
    return false;
}
