#pragma once

#include <optional>

#include <QList>
#include <QString>

// The three keyboard shortcuts of the application. Capture and explain are global hot keys;
// pin is matched by the windows that offer it.
enum class ShortcutAction {
    capture,
    explain,
    pin,
};

namespace ShortcutActions {

// Every action, in case-list order.
const QList<ShortcutAction>& allCases();
QString rawValue(ShortcutAction action);
// Accepts exactly "capture", "explain" and "pin".
std::optional<ShortcutAction> fromRawValue(const QString& rawValue);
// The source text of the action's title; show it through localizedText.
QString title(ShortcutAction action);

}  // namespace ShortcutActions

size_t qHash(ShortcutAction action, size_t seed = 0);
