#pragma once

#include "shell/ShortcutAction.h"

// One live global shortcut registration. It lasts exactly as long as the object does: letting
// go of the last reference ends it.
class ShortcutRegistration {
public:
    virtual ~ShortcutRegistration() = default;

    // The registration's combination now runs `action` (the user moved it from one action to
    // the other). For desktops that show or run the action themselves; nothing by default.
    virtual void serve(ShortcutAction /*action*/) { }

protected:
    ShortcutRegistration() = default;
    ShortcutRegistration(const ShortcutRegistration&) = delete;
    ShortcutRegistration& operator=(const ShortcutRegistration&) = delete;
};
