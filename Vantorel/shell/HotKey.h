#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/HotKeyBackend.h"
#include "shell/ShortcutBinding.h"
#include "shell/ShortcutRegistration.h"

// One system-wide hot key: a key combination registered for the whole session, whose presses
// run an action on the main thread, after the event that delivered them, even while another
// program is active. It has its own press handler on the hot-key service, which takes only the
// presses of its own registration. Releasing the last reference ends the registration.
//
// Where the desktop answers later (HotKeyBackend::requestHotKeyFor), a registration is pending
// until its answer: a newer request withdraws a pending one, whose answer is then never heard,
// and the answer reaches onAnswer.
class HotKey final : public ShortcutRegistration, public std::enable_shared_from_this<HotKey> {
public:
    // The application's signature in every hot-key id, "LRKV".
    static constexpr uint32_t kSignature = (uint32_t('L') << 24) | (uint32_t('R') << 16) | (uint32_t('K') << 8)
        | uint32_t('V');

    enum class Outcome {
        registered,
        refused,
        // The desktop answers later, through onAnswer.
        pending,
    };

    // A new hot key on `backend` (which must outlive it), not yet registered; its id is the
    // process's next hot-key number (the first hot key of a process is number 1).
    // `purpose`: the shortcut action it runs, for backends where the desktop lists or runs it.
    static std::shared_ptr<HotKey> create(
        std::function<void()> action, HotKeyBackend& backend, std::optional<ShortcutAction> purpose = std::nullopt);
    ~HotKey() override;

    uint32_t id() const { return m_id; }
    // The combination currently registered, if any.
    std::optional<ShortcutBinding> binding() const { return m_binding; }
    // The combination asked for and not answered yet, if any.
    std::optional<ShortcutBinding> pendingBinding() const;
    State state() const override;

    // Asks for exactly this combination. A new combination is registered before the old one is
    // released, so a refused change keeps the old registration working; so does a pending one
    // until its answer. Asking again for the registered combination withdraws a pending change.
    Outcome registerHotKey(uint16_t keyCode, uint64_t modifierBits);

    // The application's way to register a global shortcut: a hot key running `handler` for
    // the combination, registered or pending, or none when the combination is refused at once.
    static std::shared_ptr<ShortcutRegistration> registration(uint16_t keyCode, uint64_t modifierBits,
        std::function<void()> handler, HotKeyBackend& backend, std::optional<ShortcutAction> purpose = std::nullopt);

    void serve(ShortcutAction action) override;
    // The backend's description of a shortcut action: its name and its interface title.
    static HotKeyBackend::Purpose purpose(ShortcutAction action);

private:
    struct PendingRequest {
        HotKeyBackend::RegistrationRef ref = 0;
        ShortcutBinding binding;
        uint64_t serial = 0;
    };

    HotKey(std::function<void()> action, HotKeyBackend& backend, std::optional<ShortcutAction> purpose);
    bool handleHotKeyEvent(const HotKeyBackend::HotKeyID& hotKeyID);
    void withdrawPending();
    void answered(uint64_t serial, bool registered);

    const uint32_t m_id;
    std::optional<HotKeyBackend::RegistrationRef> m_ref;
    std::optional<HotKeyBackend::HandlerRef> m_handler;
    std::optional<ShortcutBinding> m_binding;
    std::optional<PendingRequest> m_pending;
    uint64_t m_requestSerial = 0;
    std::optional<ShortcutAction> m_purpose;
    const std::function<void()> m_action;
    HotKeyBackend& m_backend;
};
