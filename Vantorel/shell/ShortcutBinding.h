#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class QKeyEvent;

// One keyboard shortcut: a virtual key code (a key position: 0 is A, 1 is S, 17 is T) and
// modifier bits (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000). On this
// desktop Command is Ctrl, Control is Super (shown as Meta), Option is Alt.
struct ShortcutBinding {
    static constexpr uint64_t kShiftBit = 0x20000;
    static constexpr uint64_t kControlBit = 0x40000;
    static constexpr uint64_t kOptionBit = 0x80000;
    static constexpr uint64_t kCommandBit = 0x100000;
    // Shift, Control, Option and Command: the bits key events are compared on.
    static constexpr uint64_t kComparedModifierMask = 0x1E0000;
    // Control, Option and Command: a binding needs one of them.
    static constexpr uint64_t kStrongModifierMask = 0x1C0000;

    uint16_t keyCode = 0;
    uint64_t modifierBits = 0;

    bool operator==(const ShortcutBinding&) const = default;

    // The binding as the user sees it, in the desktop's key names: "Ctrl+T", "Meta+Shift+S".
    QString displayText() const;
    // The modifier bits in the hot-key service's form (Command 0x100, Shift 0x200,
    // Option 0x800, Control 0x1000).
    uint32_t carbonModifiers() const;
    // The menu key equivalent of the key: the character the user's keyboard layout types on it,
    // in lower case; " " for Space; the function-key characters for F1–F12 and the arrows;
    // empty for keys that have none.
    QString keyEquivalent() const;

    // A key event matches when its key code is this one and its modifier flags, masked with
    // the compared bits (Caps Lock, Function and device bits are ignored), are these bits.
    bool matches(uint16_t eventKeyCode, uint64_t eventModifierFlags) const;
    bool matches(const QKeyEvent& event) const;
    // The combination a key event stands for (its physical key and its compared modifiers);
    // none for keys without a key code.
    static std::optional<ShortcutBinding> fromKeyEvent(const QKeyEvent& event);

    // One of the 64 keys a shortcut may use.
    static bool isKnownKey(uint16_t keyCode);
    // The known key's name ("S", "-", "F5", "Left", "Space").
    static std::optional<QString> keyName(uint16_t keyCode);

    // {"keyCode": …, "modifierBits": …}
    QJsonObject toJson() const;
    // Both members are required: the key code an integer in 0…65535, the modifier bits a
    // non-negative integer. Bits other than the compared ones are dropped.
    static std::optional<ShortcutBinding> fromJson(const QJsonValue& value);
};

size_t qHash(const ShortcutBinding& binding, size_t seed = 0);

template <>
struct std::hash<ShortcutBinding> {
    size_t operator()(const ShortcutBinding& binding) const noexcept { return qHash(binding); }
};
