/*
 * Does the bookkeeping for hot keys that the compositor itself binds. Registering, retargeting and
 * unregistering only change a map from reference to combination and action, which serves to find
 * conflicts. configurationLine() does not read that map: it builds its text from its arguments and
 * the program path alone.
 */
#include "platform/wayland/wlroots/CompositorBindingHotKeyBackend.h"

#include <algorithm>

#include "platform/wayland/DesktopAccelerator.h"

namespace {

// Quoted for the compositor's command line, which a shell runs.
QString shellQuoted(const QString& text)
{
    // Single quotes cannot be escaped inside single quotes, so each one closes the text, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

}  // namespace

CompositorBindingHotKeyBackend::CompositorBindingHotKeyBackend(QString programPath)
    : m_programPath(std::move(programPath))
{ }

std::optional<HotKeyBackend::RegistrationRef> CompositorBindingHotKeyBackend::registerHotKey(
    uint16_t keyCode, uint32_t modifiers, HotKeyID id)
{
    return registerHotKeyFor({}, keyCode, modifiers, id);
}

std::optional<HotKeyBackend::RegistrationRef> CompositorBindingHotKeyBackend::registerHotKeyFor(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID /*id*/)
{
    if (!DesktopAccelerator::swayCombination(keyCode, modifiers))
        return std::nullopt;
    const Combination combination {keyCode, modifiers};
    // The same action may hold a combination more than once, each time under its own reference.
    const bool heldByOtherAction = std::any_of(m_registrations.begin(), m_registrations.end(),
        [&](const auto& entry) { return entry.second.first == combination && entry.second.second != purpose.action; });
    if (heldByOtherAction)
        return std::nullopt;
    const RegistrationRef ref = m_nextRef++;
    m_registrations[ref] = {combination, purpose.action};
    return ref;
}

void CompositorBindingHotKeyBackend::unregisterHotKey(RegistrationRef ref)
{
    m_registrations.erase(ref);
}

void CompositorBindingHotKeyBackend::retarget(RegistrationRef ref, const Purpose& purpose)
{
    // An unknown reference changes nothing and creates no entry.
    if (const auto it = m_registrations.find(ref); it != m_registrations.end())
        it->second.second = purpose.action;
}

std::optional<std::string> CompositorBindingHotKeyBackend::configurationLine(
    const Purpose& purpose, uint16_t keyCode, uint32_t modifiers) const
{
    const std::optional<QString> combination = DesktopAccelerator::swayCombination(keyCode, modifiers);
    // The action goes into the shell command unquoted, so only a to z pass: "capture" does,
    // "capture-all" and an empty action do not.
    const bool named = !purpose.action.empty()
        && std::all_of(purpose.action.begin(), purpose.action.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!combination || !named)
        return std::nullopt;
    return QStringLiteral("bindsym %1 exec %2 --%3")
        .arg(*combination, shellQuoted(m_programPath), QString::fromStdString(purpose.action))
        .toStdString();
}
