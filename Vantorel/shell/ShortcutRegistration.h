#pragma once

#include <functional>

#include "shell/ShortcutAction.h"

// One live global shortcut registration. It lasts exactly as long as the object does: letting
// go of the last reference ends it.
//
// Where the desktop's hot-key service answers over IPC, a registration may be pending: asked
// for, its answer still to come. The answer arrives on the main thread through onAnswer; a
// registration dropped before its answer is withdrawn and never answered.
class ShortcutRegistration {
public:
    enum class State {
        pending,
        registered,
        // The desktop refused the combination: the registration holds nothing.
        refused,
    };

    virtual ~ShortcutRegistration() = default;

    virtual State state() const { return State::registered; }

    // Called once, with the desktop's answer to a pending registration (true: registered).
    // The owner that sets it holds itself weakly in it: the registration may outlive it.
    std::function<void(bool registered)> onAnswer;

    // The registration's combination now runs `action` (the user moved it from one action to
    // the other). For desktops that show or run the action themselves; nothing by default.
    virtual void serve(ShortcutAction /*action*/) { }

protected:
    ShortcutRegistration() = default;
    ShortcutRegistration(const ShortcutRegistration&) = delete;
    ShortcutRegistration& operator=(const ShortcutRegistration&) = delete;
};
