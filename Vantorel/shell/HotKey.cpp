#include "shell/HotKey.h"

#include <atomic>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "shell/LocalizedText.h"

namespace {
// Numbers the hot keys of the process; wraps like any unsigned counter.
std::atomic<uint32_t> s_hotKeyCounter {0};
}  // namespace

HotKey::HotKey(std::function<void()> action, HotKeyBackend& backend, std::optional<ShortcutAction> purpose)
    : m_id(++s_hotKeyCounter)
    , m_purpose(purpose)
    , m_action(std::move(action))
    , m_backend(backend)
{
    // The handler refers to this object without owning it; the destructor removes it.
    m_handler = m_backend.installHandler(
        [this](const HotKeyBackend::HotKeyID& hotKeyID) { return handleHotKeyEvent(hotKeyID); });
}

std::shared_ptr<HotKey> HotKey::create(
    std::function<void()> action, HotKeyBackend& backend, std::optional<ShortcutAction> purpose)
{
    return std::shared_ptr<HotKey>(new HotKey(std::move(action), backend, purpose));
}

HotKeyBackend::Purpose HotKey::purpose(ShortcutAction action)
{
    return {
        ShortcutActions::rawValue(action).toStdString(), localizedText(ShortcutActions::title(action)).toStdString()};
}

void HotKey::serve(ShortcutAction action)
{
    if (m_purpose == action)
        return;
    m_purpose = action;
    if (m_ref)
        m_backend.retarget(*m_ref, purpose(action));
}

HotKey::~HotKey()
{
    if (m_ref)
        m_backend.unregisterHotKey(*m_ref);
    if (m_handler)
        m_backend.removeHandler(*m_handler);
}

bool HotKey::registerHotKey(uint16_t keyCode, uint64_t modifierBits)
{
    if (!m_handler)
        return false;
    const ShortcutBinding requested {keyCode, modifierBits};
    if (m_ref && m_binding == requested)
        return true;
    const HotKeyBackend::HotKeyID hotKeyID {kSignature, m_id};
    const std::optional<HotKeyBackend::RegistrationRef> ref = m_purpose
        ? m_backend.registerHotKeyFor(purpose(*m_purpose), keyCode, requested.carbonModifiers(), hotKeyID)
        : m_backend.registerHotKey(keyCode, requested.carbonModifiers(), hotKeyID);
    if (!ref)
        return false;
    if (m_ref)
        m_backend.unregisterHotKey(*m_ref);
    m_ref = ref;
    m_binding = requested;
    return true;
}

bool HotKey::handleHotKeyEvent(const HotKeyBackend::HotKeyID& hotKeyID)
{
    if (hotKeyID.signature != kSignature || hotKeyID.id != m_id)
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    const std::shared_ptr<HotKey> self = weak_from_this().lock();
    if (!app || !self)
        return false;
    // The action runs after the event that delivered the press; the hot key stays alive until
    // it has run.
    QMetaObject::invokeMethod(
        app, [self] { self->m_action(); }, Qt::QueuedConnection);
    return true;
}

std::shared_ptr<ShortcutRegistration> HotKey::registration(uint16_t keyCode, uint64_t modifierBits,
    std::function<void()> handler, HotKeyBackend& backend, std::optional<ShortcutAction> purpose)
{
    std::shared_ptr<HotKey> hotKey = create(std::move(handler), backend, purpose);
    if (!hotKey->registerHotKey(keyCode, modifierBits))
        return nullptr;
    return hotKey;
}
