#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// System-wide hot keys, the way the desktop model has them: a combination (the model's key
// code and the hot-key modifier mask below) is registered for the whole login session under a
// hot-key id; every press of it is offered to the installed handlers, newest first, until one
// of them takes it. The X11 backend grabs the key on the root window; the in-memory backend
// stands in for it in tests. PlatformServices chooses which one the application uses.
class HotKeyBackend {
public:
    // The hot-key modifier mask.
    static constexpr uint32_t kCommandKey = 0x100;
    static constexpr uint32_t kShiftKey = 0x200;
    static constexpr uint32_t kOptionKey = 0x800;
    static constexpr uint32_t kControlKey = 0x1000;

    struct HotKeyID {
        uint32_t signature = 0;
        uint32_t id = 0;
        bool operator==(const HotKeyID&) const = default;
    };
    using RegistrationRef = uint64_t;
    using HandlerRef = uint64_t;
    // Answers true when it took the press; false passes it on to the next handler.
    using Handler = std::function<bool(HotKeyID)>;

    virtual ~HotKeyBackend() = default;

    // Registers the combination; none when the system refuses it (taken by another program or
    // by an earlier registration of this one, no such key, no hot-key service).
    virtual std::optional<RegistrationRef> registerHotKey(uint16_t keyCode, uint32_t modifiers, HotKeyID id) = 0;
    virtual void unregisterHotKey(RegistrationRef ref) = 0;

    HandlerRef installHandler(Handler handler);
    void removeHandler(HandlerRef ref);
    int handlerCount() const { return int(m_handlers.size()); }

protected:
    // Offers a press of the hot key registered under `id` to the handlers; true when one took it.
    bool dispatchPress(HotKeyID id);

private:
    struct InstalledHandler {
        HandlerRef ref;
        Handler handler;
    };
    std::vector<InstalledHandler> m_handlers;
    HandlerRef m_nextHandlerRef = 1;
};
