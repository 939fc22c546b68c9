/*
 * Turns one pair of key code and modifiers into the forms the application needs: display text,
 * hot-key modifiers, menu equivalent and JSON. Key events enter through KeyCodeMapping and stored
 * values through fromJson; fromKeyEvent and fromJson both mask the modifiers down to the four
 * compared bits, which matches relies on. The known-key table feeds a name map built once on first
 * use, and isKnownKey, keyName and keyEquivalent draw on it.
 */
#include "shell/ShortcutBinding.h"

#include <cmath>

#include <QHash>
#include <QHashFunctions>
#include <QKeyCombination>
#include <QKeyEvent>
#include <QKeySequence>

#include "platform/KeyCodeMapping.h"
#include "platform/KeyboardLayout.h"

namespace {

constexpr uint16_t kSpaceKeyCode = 49;
constexpr uint16_t kMinusKeyCode = 27;
constexpr uint32_t kCarbonCommandKey = 0x100;
constexpr uint32_t kCarbonShiftKey = 0x200;
constexpr uint32_t kCarbonOptionKey = 0x800;
constexpr uint32_t kCarbonControlKey = 0x1000;
constexpr double kKeyCodeLimit = 65535;
// 2^64: modifier values from here on do not fit the field.
constexpr double kModifierValueLimit = 18446744073709551616.0;

// The keys a shortcut may use: letters, digits, punctuation, Space, F1–F12 and the arrows.
constexpr uint16_t kKnownKeyCodes[] = {
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    11,
    12,
    13,
    14,
    15,
    16,
    17,
    31,
    32,
    34,
    35,
    37,
    38,
    40,
    45,
    46,
    18,
    19,
    20,
    21,
    22,
    23,
    25,
    26,
    28,
    29,
    24,
    27,
    30,
    33,
    39,
    41,
    42,
    43,
    44,
    47,
    50,
    49,
    122,
    120,
    99,
    118,
    96,
    97,
    98,
    100,
    101,
    109,
    103,
    111,
    123,
    124,
    125,
    126,
};

// The function-key characters menus use for F1–F12 and the arrows.
struct FunctionKeyCharacter {
    uint16_t keyCode;
    char16_t character;
};
// Searched by key code, so the order of entries does not matter: F1 (122) gives U+F704 and the up
// arrow (126) gives U+F700.
constexpr FunctionKeyCharacter kFunctionKeyCharacters[] = {
    {122, 0xF704},
    {120, 0xF705},
    {99, 0xF706},
    {118, 0xF707},
    {96, 0xF708},
    {97, 0xF709},
    {98, 0xF70A},
    {100, 0xF70B},
    {101, 0xF70C},
    {109, 0xF70D},
    {103, 0xF70E},
    {111, 0xF70F},
    {126, 0xF700},
    {125, 0xF701},
    {123, 0xF702},
    {124, 0xF703},
};

QString nativeText(Qt::KeyboardModifiers modifiers, Qt::Key key)
{
    return QKeySequence(QKeyCombination(modifiers, key)).toString(QKeySequence::NativeText);
}

const QHash<uint16_t, QString>& keyNames()
{
    static const QHash<uint16_t, QString> names = [] {
        QHash<uint16_t, QString> result;
        for (uint16_t keyCode : kKnownKeyCodes) {
            const std::optional<Qt::Key> key = KeyCodeMapping::qtKey(keyCode);
            // Each code in kKnownKeyCodes needs a Qt key: the assertion is compiled out of release
            // builds, and the next line reads the optional either way.
            Q_ASSERT(key);
            result.insert(keyCode, nativeText(Qt::NoModifier, *key));
        }
        return result;
    }();
    return names;
}

int codePointCount(const QString& text)
{
    // Counts UTF-32 units, so a character stored as a surrogate pair counts as one where size()
    // would give 2.
    return int(text.toUcs4().size());
}

std::optional<double> integralNumber(const QJsonValue& value)
{
    // A missing member arrives as an undefined value and is refused here, as are strings; 5.0
    // passes the check below and 5.5 does not.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    return number;
}

}  // namespace

QString ShortcutBinding::displayText() const
{
    const Qt::KeyboardModifiers modifiers = KeyCodeMapping::qtModifiers(modifierBits);
    if (const std::optional<Qt::Key> key = KeyCodeMapping::qtKey(keyCode))
        return nativeText(modifiers, *key);
    // A key without a name: the modifiers as Qt writes them, then the code.
    QString prefix = nativeText(modifiers, Qt::Key_A);
    // Chopping the one-letter key name leaves the modifiers with their separator: "Ctrl+A" becomes
    // "Ctrl+", and an unmapped code 200 would give "Ctrl+Key 200".
    prefix.chop(1);
    return prefix + QStringLiteral("Key ") + QString::number(keyCode);
}

uint32_t ShortcutBinding::carbonModifiers() const
{
    // Each bit is translated separately because the two forms order them differently: Shift with
    // Control, 0x60000, becomes 0x1200.
    uint32_t result = 0;
    if (modifierBits & kCommandBit)
        result |= kCarbonCommandKey;
    if (modifierBits & kControlBit)
        result |= kCarbonControlKey;
    if (modifierBits & kOptionBit)
        result |= kCarbonOptionKey;
    if (modifierBits & kShiftBit)
        result |= kCarbonShiftKey;
    return result;
}

QString ShortcutBinding::keyEquivalent() const
{
    // Space, the function keys and the arrows are settled first: names such as "Space" and "F5"
    // are longer than one character and would end in the empty result below.
    if (keyCode == kSpaceKeyCode)
        return QStringLiteral(" ");
    for (const FunctionKeyCharacter& entry : kFunctionKeyCharacters) {
        if (entry.keyCode == keyCode)
            return QString(QChar(entry.character));
    }
    const std::optional<QString> name = keyName(keyCode);
    if (!name || codePointCount(*name) > 1)
        return {};
    // The layout's first single-character text wins; what follows the loop is the fallback when it
    // offers none.
    for (const QString& text : KeyboardLayout::keyTexts(keyCode)) {
        if (codePointCount(text) == 1)
            return text.toLower();
    }
    if (keyCode == kMinusKeyCode)
        return QStringLiteral("-");
    return name->toLower();
}

bool ShortcutBinding::matches(uint16_t eventKeyCode, uint64_t eventModifierFlags) const
{
    // Flags 0x120100 mask to 0x120000 and match Ctrl+Shift. modifierBits itself is not masked
    // here, so a binding holding any other bit never matches.
    return eventKeyCode == keyCode && (eventModifierFlags & kComparedModifierMask) == modifierBits;
}

bool ShortcutBinding::matches(const QKeyEvent& event) const
{
    const std::optional<KeyCodeMapping::KeyStroke> stroke = KeyCodeMapping::keyStroke(event);
    return stroke && matches(stroke->keyCode, stroke->modifierBits);
}

std::optional<ShortcutBinding> ShortcutBinding::fromKeyEvent(const QKeyEvent& event)
{
    const std::optional<KeyCodeMapping::KeyStroke> stroke = KeyCodeMapping::keyStroke(event);
    if (!stroke)
        return std::nullopt;
    return ShortcutBinding {stroke->keyCode, stroke->modifierBits & kComparedModifierMask};
}

bool ShortcutBinding::isKnownKey(uint16_t keyCode)
{
    return keyNames().contains(keyCode);
}

std::optional<QString> ShortcutBinding::keyName(uint16_t keyCode)
{
    const auto it = keyNames().constFind(keyCode);
    if (it == keyNames().constEnd())
        return std::nullopt;
    return it.value();
}

QJsonObject ShortcutBinding::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("keyCode"), qint64(keyCode));
    // Only the compared bits are ever kept, so the value fits a JSON integer exactly.
    object.insert(QStringLiteral("modifierBits"), qint64(modifierBits & kComparedModifierMask));
    return object;
}

std::optional<ShortcutBinding> ShortcutBinding::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<double> keyCode = integralNumber(object.value(QStringLiteral("keyCode")));
    const std::optional<double> bits = integralNumber(object.value(QStringLiteral("modifierBits")));
    // The range is checked before the conversion below, since casting an out-of-range double to
    // uint16_t is undefined behaviour.
    if (!keyCode || *keyCode < 0 || *keyCode > kKeyCodeLimit)
        return std::nullopt;
    if (!bits || *bits < 0 || *bits >= kModifierValueLimit)
        return std::nullopt;
    // Integers that fit are kept exactly; larger ones only lose low bits, which are masked off.
    const qint64 exact = object.value(QStringLiteral("modifierBits")).toInteger(-1);
    // toInteger gives -1 when the number does not fit a qint64: 2^63 takes the double path, while
    // 1179648 (0x120000) is used as it is.
    const uint64_t modifierBits = exact >= 0 ? uint64_t(exact) : uint64_t(*bits);
    return ShortcutBinding {uint16_t(*keyCode), modifierBits & kComparedModifierMask};
}

size_t qHash(const ShortcutBinding& binding, size_t seed)
{
    // Hashes the same two fields that operator== compares, so equal bindings get equal hashes in a
    // QSet and, through std::hash, in standard containers.
    return qHashMulti(seed, binding.keyCode, quint64(binding.modifierBits));
}
