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
    // A pending registration moves once it is registered.
    if (m_pending)
        m_backend.retarget(m_pending->ref, purpose(action));
}

HotKey::~HotKey()
{
    withdrawPending();
    if (m_ref)
        m_backend.unregisterHotKey(*m_ref);
    if (m_handler)
        m_backend.removeHandler(*m_handler);
}

std::optional<ShortcutBinding> HotKey::pendingBinding() const
{
    if (m_pending)
        return m_pending->binding;
    return std::nullopt;
}

ShortcutRegistration::State HotKey::state() const
{
    if (m_pending)
        return State::pending;
    return m_ref ? State::registered : State::refused;
}

void HotKey::withdrawPending()
{
    if (const std::optional<PendingRequest> pending = std::exchange(m_pending, std::nullopt))
        m_backend.unregisterHotKey(pending->ref);
}

HotKey::Outcome HotKey::registerHotKey(uint16_t keyCode, uint64_t modifierBits)
{
    if (!m_handler)
        return Outcome::refused;
    const ShortcutBinding requested {keyCode, modifierBits};
    if (m_pending && m_pending->binding == requested)
        return Outcome::pending;
    // A newer request supersedes one still waiting for its answer.
    withdrawPending();
    if (m_ref && m_binding == requested)
        return Outcome::registered;
    const HotKeyBackend::HotKeyID hotKeyID {kSignature, m_id};
    const uint64_t serial = ++m_requestSerial;
    std::optional<HotKeyBackend::Request> request;
    if (m_purpose) {
        // The answer never comes for a withdrawn request, nor after the hot key has ended; the
        // hot key is held weakly all the same.
        request = m_backend.requestHotKeyFor(purpose(*m_purpose), keyCode, requested.carbonModifiers(), hotKeyID,
            [weak = weak_from_this(), serial](bool registered) {
                if (const std::shared_ptr<HotKey> self = weak.lock())
                    self->answered(serial, registered);
            });
    } else if (const auto ref = m_backend.registerHotKey(keyCode, requested.carbonModifiers(), hotKeyID)) {
        request = HotKeyBackend::Request {*ref, false};
    }
    if (!request)
        return Outcome::refused;
    if (request->pending) {
        m_pending = PendingRequest {request->ref, requested, serial};
        return Outcome::pending;
    }
    if (m_ref)
        m_backend.unregisterHotKey(*m_ref);
    m_ref = request->ref;
    m_binding = requested;
    return Outcome::registered;
}

void HotKey::answered(uint64_t serial, bool registered)
{
    if (!m_pending || m_pending->serial != serial)
        return;
    const PendingRequest pending = *std::exchange(m_pending, std::nullopt);
    if (registered) {
        if (m_ref)
            m_backend.unregisterHotKey(*m_ref);
        m_ref = pending.ref;
        m_binding = pending.binding;
    }
    // The owner may let go of this hot key in its handler: the caller holds it meanwhile.
    if (const std::function<void(bool)> handler = onAnswer)
        handler(registered);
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
    if (hotKey->registerHotKey(keyCode, modifierBits) == Outcome::refused)
        return nullptr;
    return hotKey;
}
