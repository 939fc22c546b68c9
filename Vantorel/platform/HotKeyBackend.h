#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

    // What a registration is for, for desktops that list the hot keys or run them themselves:
    // the action's name ("capture", also its command-line option "--capture") and its title
    // in the interface language.
    struct Purpose {
        std::string action;
        std::string title;
        bool operator==(const Purpose&) const = default;
    };
    // registerHotKey for `purpose`; backends that only deliver presses ignore the purpose.
    virtual std::optional<RegistrationRef> registerHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id);

    // The service's answer to a request that was pending: true when the ref is registered,
    // false when the combination was refused (the ref is gone then).
    using Answer = std::function<void(bool registered)>;
    struct Request {
        RegistrationRef ref = 0;
        // The service answers later, through the request's Answer; until then the ref is pending.
        bool pending = false;
    };
    // registerHotKeyFor without waiting for a service that answers over IPC. A backend that
    // knows at once answers at once, as registerHotKeyFor does: none when refused, a ref that
    // is not pending when registered, and `answer` is never called. One that must ask its
    // service answers with a pending ref and calls `answer` later, on this thread, after this
    // call has returned, in the order the requests were made. unregisterHotKey of a pending ref
    // withdraws the request: `answer` is never called for it, and a key the service gave it
    // meanwhile is given up again. A backend that ends first never calls it either.
    virtual std::optional<Request> requestHotKeyFor(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers, HotKeyID id, Answer answer);
    // The registration now serves another action: its combination moved there. A pending ref
    // moves once it is registered.
    virtual void retarget(RegistrationRef ref, const Purpose& purpose);
    // The line the user adds to the desktop's own configuration for this hot key, where the
    // desktop binds only the keys its configuration names (sway's "bindsym … exec …"); none
    // where the program registers the keys itself.
    virtual std::optional<std::string> configurationLine(
        const Purpose& purpose, uint16_t keyCode, uint32_t modifiers) const;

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
