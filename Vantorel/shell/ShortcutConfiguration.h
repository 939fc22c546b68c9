#pragma once

#include <optional>

#include <QByteArray>

#include "shell/ShortcutAction.h"
#include "shell/ShortcutBinding.h"

// The three shortcuts, one per action.
struct ShortcutConfiguration {
    ShortcutBinding capture;
    ShortcutBinding explain;
    ShortcutBinding pin;

    bool operator==(const ShortcutConfiguration&) const = default;

    // Capture Meta+Shift+S, explain Meta+Shift+A, pin Ctrl+T. The global hot keys use Super
    // rather than Ctrl, so that they do not take Ctrl+Shift+S ("Save As") from every program.
    static ShortcutConfiguration standard();

    ShortcutBinding binding(ShortcutAction action) const;
    void setBinding(const ShortcutBinding& binding, ShortcutAction action);

    // Throws ShortcutError, with a message in the launch interface language, for the first
    // action (capture, explain, pin) whose binding is refused: a key that is not a known key
    // or a binding without Ctrl, Alt or Meta; a common editing or window shortcut; a binding
    // another action already uses.
    void validate() const;
    // A common editing or window shortcut that no action may take: Ctrl alone on C, V, X, A,
    // Z, Y, S, Q, W, H, M or the comma, or Ctrl+Shift+Z.
    static bool isReservedCombination(const ShortcutBinding& binding);

    // The stored form: one compact JSON object with "capture", "explain" and "pin".
    QByteArray encoded() const;
    // None unless all three members and both fields of each are present and valid.
    static std::optional<ShortcutConfiguration> decoded(const QByteArray& data);
};
