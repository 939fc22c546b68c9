#pragma once

// One live global shortcut registration. It lasts exactly as long as the object does: letting
// go of the last reference ends it.
class ShortcutRegistration {
public:
    virtual ~ShortcutRegistration() = default;

protected:
    ShortcutRegistration() = default;
    ShortcutRegistration(const ShortcutRegistration&) = delete;
    ShortcutRegistration& operator=(const ShortcutRegistration&) = delete;
};
