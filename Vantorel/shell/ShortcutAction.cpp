/*
 * Converts the shortcut actions to and from their raw strings and gives their titles and hash.
 * fromRawValue reverses rawValue by trying each entry of allCases.
 */
#include "shell/ShortcutAction.h"

#include <QHashFunctions>

namespace ShortcutActions {

const QList<ShortcutAction>& allCases()
{
    // ShortcutConfiguration::validate walks this order, so it decides which action's problem is
    // reported first.
    static const QList<ShortcutAction> cases {ShortcutAction::capture, ShortcutAction::explain, ShortcutAction::pin};
    return cases;
}

QString rawValue(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::capture:
        return QStringLiteral("capture");
    case ShortcutAction::explain:
        return QStringLiteral("explain");
    case ShortcutAction::pin:
        return QStringLiteral("pin");
    }
    return {};
}

std::optional<ShortcutAction> fromRawValue(const QString& rawValue)
{
    for (ShortcutAction action : allCases()) {
        if (ShortcutActions::rawValue(action) == rawValue)
            return action;
    }
    return std::nullopt;
}

QString title(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::capture:
        return QStringLiteral("开始截图");
    case ShortcutAction::explain:
        return QStringLiteral("截图并 AI 解释");
    case ShortcutAction::pin:
        return QStringLiteral("钉到桌面");
    }
    return {};
}

}  // namespace ShortcutActions

size_t qHash(ShortcutAction action, size_t seed)
{
    // The cast to int selects Qt's integer overload; passing the enum itself would call this
    // function again without end.
    return ::qHash(int(action), seed);
}
