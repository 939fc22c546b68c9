/*
 * Holds the rules for a set of three shortcuts and its stored form. validate reads each binding
 * through binding(action) and throws at the first problem; isReserved supplies the reserved test,
 * which isReservedCombination also opens to ShortcutRecording::classify. encoded and decoded share
 * the member names, but decoded checks form alone, so stored data needs a validate call
 * afterwards, as in ShortcutSettingsStore::load.
 */
#include "shell/ShortcutConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "shell/LocalizedText.h"
#include "shell/ShortcutError.h"

namespace {

constexpr uint16_t kSKeyCode = 1;
constexpr uint16_t kAKeyCode = 0;
constexpr uint16_t kTKeyCode = 17;
constexpr uint16_t kZKeyCode = 6;
constexpr uint64_t kCommandOnly = ShortcutBinding::kCommandBit;
constexpr uint64_t kShiftCommand = ShortcutBinding::kShiftBit | ShortcutBinding::kCommandBit;
constexpr uint64_t kShiftControl = ShortcutBinding::kShiftBit | ShortcutBinding::kControlBit;

// Keys that Ctrl alone must keep for editing and windows: C, V, X, A, Z, Y, S, Q, W, H, M and
// the comma.
constexpr uint16_t kReservedCommandKeys[] = {8, 9, 7, 0, 6, 16, 1, 12, 13, 4, 46, 43};

bool isReserved(const ShortcutBinding& binding)
{
    // The modifiers are compared as a whole, so one more lifts the ban: Ctrl+C (0x100000) is
    // reserved, Ctrl+Alt+C (0x180000) is not.
    if (binding.modifierBits == kCommandOnly) {
        for (uint16_t keyCode : kReservedCommandKeys) {
            if (keyCode == binding.keyCode)
                return true;
        }
    }
    return binding.modifierBits == kShiftCommand && binding.keyCode == kZKeyCode;
}

// These names are part of the saved format. Changing one makes decoded refuse existing data, and
// load then falls back to the standard shortcuts.
const QString kCaptureMember = QStringLiteral("capture");
const QString kExplainMember = QStringLiteral("explain");
const QString kPinMember = QStringLiteral("pin");

}  // namespace

ShortcutConfiguration ShortcutConfiguration::standard()
{
    // The values are positional and must follow the member order capture, explain, pin.
    return {
        ShortcutBinding {kSKeyCode, kShiftControl},
        ShortcutBinding {kAKeyCode, kShiftControl},
        ShortcutBinding {kTKeyCode, kCommandOnly},
    };
}

ShortcutBinding ShortcutConfiguration::binding(ShortcutAction action) const
{
    switch (action) {
    case ShortcutAction::capture:
        return capture;
    case ShortcutAction::explain:
        return explain;
    case ShortcutAction::pin:
        return pin;
    }
    // Reached only for a value that is no enumerator; setBinding ignores such a value.
    return capture;
}

void ShortcutConfiguration::setBinding(const ShortcutBinding& binding, ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::capture:
        capture = binding;
        break;
    case ShortcutAction::explain:
        explain = binding;
        break;
    case ShortcutAction::pin:
        pin = binding;
        break;
    }
}

void ShortcutConfiguration::validate() const
{
    // Holds the bindings already accepted. If capture and explain are both Meta+Shift+S, capture
    // goes in and explain is the one refused.
    QSet<ShortcutBinding> seen;
    for (ShortcutAction action : ShortcutActions::allCases()) {
        const ShortcutBinding current = binding(action);
        if (!ShortcutBinding::isKnownKey(current.keyCode)
            || (current.modifierBits & ShortcutBinding::kStrongModifierMask) == 0) {
            // title returns source text, so it goes through localizedText itself before it fills
            // the %@.
            throw ShortcutError(localizedText(QStringLiteral("%@：请使用包含 Ctrl、Alt 或 Meta 的组合键。"),
                {localizedText(ShortcutActions::title(action))}));
        }
        if (isReserved(current)) {
            throw ShortcutError(
                localizedText(QStringLiteral("%@ 是常用编辑或窗口快捷键，请换一个组合。"), {current.displayText()}));
        }
        if (seen.contains(current))
            throw ShortcutError(localizedText(QStringLiteral("三个操作不能使用相同的快捷键。")));
        seen.insert(current);
    }
}

QByteArray ShortcutConfiguration::encoded() const
{
    QJsonObject object;
    object.insert(kCaptureMember, capture.toJson());
    object.insert(kExplainMember, explain.toJson());
    object.insert(kPinMember, pin.toJson());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ShortcutConfiguration> ShortcutConfiguration::decoded(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing member yields an undefined value, which fromJson refuses, so one absent or broken
    // shortcut discards all three.
    const std::optional<ShortcutBinding> capture = ShortcutBinding::fromJson(object.value(kCaptureMember));
    const std::optional<ShortcutBinding> explain = ShortcutBinding::fromJson(object.value(kExplainMember));
    const std::optional<ShortcutBinding> pin = ShortcutBinding::fromJson(object.value(kPinMember));
    if (!capture || !explain || !pin)
        return std::nullopt;
    return ShortcutConfiguration {*capture, *explain, *pin};
}

bool ShortcutConfiguration::isReservedCombination(const ShortcutBinding& binding)
{
    return isReserved(binding);
}
