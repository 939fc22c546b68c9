/*
 * Translates a key code and modifier mask into the binding text of two desktops, and reduces
 * accelerator strings to a form that can be compared. keysymName() is the shared first step: both
 * writers give up when it yields nothing, else they walk kModifiers in table order and put the key
 * last. normalizedGnomeAccelerator() works on text alone with its own spelling table, so it also
 * accepts modifiers the writers never produce, such as <Meta>. The tables are constant and no
 * state is kept between calls.
 */
#include "platform/wayland/DesktopAccelerator.h"

#include <array>
#include <utility>

#include <QStringList>

#include "platform/HotKeyBackend.h"
#include "platform/KeyCodeMapping.h"

namespace DesktopAccelerator {

namespace {

// The keysym names of the keys whose Qt key is not a letter, a digit or a function key.
constexpr std::array<std::pair<Qt::Key, const char*>, 26> kNamedKeys {{
    {Qt::Key_Minus, "minus"},
    {Qt::Key_Equal, "equal"},
    {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_BracketRight, "bracketright"},
    {Qt::Key_Backslash, "backslash"},
    {Qt::Key_Semicolon, "semicolon"},
    {Qt::Key_Apostrophe, "apostrophe"},
    {Qt::Key_Comma, "comma"},
    {Qt::Key_Period, "period"},
    {Qt::Key_Slash, "slash"},
    {Qt::Key_QuoteLeft, "grave"},
    {Qt::Key_Space, "space"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageUp, "Page_Up"},
    {Qt::Key_PageDown, "Page_Down"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},
}};

struct ModifierName {
    uint32_t hotKeyBit;
    const char* gnome;
    const char* sway;
};

// In the order both forms write them.
constexpr std::array<ModifierName, 4> kModifiers {{
    {HotKeyBackend::kCommandKey, "<Control>", "Ctrl"},
    {HotKeyBackend::kOptionKey, "<Alt>", "Alt"},
    {HotKeyBackend::kShiftKey, "<Shift>", "Shift"},
    {HotKeyBackend::kControlKey, "<Super>", "Mod4"},
}};

// GNOME's modifier names (lower case) and the one spelling each normalizes to.
constexpr std::array<std::pair<const char*, const char*>, 10> kGnomeModifierSpellings {{
    {"control", "<Control>"},
    {"ctrl", "<Control>"},
    {"ctl", "<Control>"},
    {"primary", "<Control>"},
    {"alt", "<Alt>"},
    {"mod1", "<Alt>"},
    {"shift", "<Shift>"},
    {"super", "<Super>"},
    {"mod4", "<Super>"},
    {"meta", "<Meta>"},
}};

// Has to list every spelling the normalizer can collect: one missing here would be dropped without
// notice, and the binding would compare equal to one without that modifier. The first four stand
// in the order of kModifiers, so what gnomeAccelerator() writes is already normalized.
constexpr std::array<const char*, 6> kNormalizedOrder {"<Control>", "<Alt>", "<Shift>", "<Super>", "<Meta>", "<Hyper>"};

}  // namespace

std::optional<QString> keysymName(uint16_t keyCode)
{
    const std::optional<Qt::Key> key = KeyCodeMapping::qtKey(keyCode);
    if (!key)
        return std::nullopt;
    // Qt numbers its letter, digit and function keys consecutively, so the offset from the first
    // key of a range gives the name: Key_C is 2 after Key_A, hence "c".
    if ((*key >= Qt::Key_A && *key <= Qt::Key_Z))
        return QString(QChar(u'a' + (*key - Qt::Key_A)));
    if (*key >= Qt::Key_0 && *key <= Qt::Key_9)
        return QString(QChar(u'0' + (*key - Qt::Key_0)));
    if (*key >= Qt::Key_F1 && *key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(*key - Qt::Key_F1 + 1);
    for (const auto& [named, name] : kNamedKeys) {
        if (named == *key)
            return QString::fromLatin1(name);
    }
    return std::nullopt;
}

std::optional<QString> gnomeAccelerator(uint16_t keyCode, uint32_t hotKeyModifiers)
{
    const std::optional<QString> key = keysymName(keyCode);
    if (!key)
        return std::nullopt;
    QString accelerator;
    for (const ModifierName& modifier : kModifiers) {
        if (hotKeyModifiers & modifier.hotKeyBit)
            accelerator += QLatin1String(modifier.gnome);
    }
    return accelerator + *key;
}

std::optional<QString> swayCombination(uint16_t keyCode, uint32_t hotKeyModifiers)
{
    const std::optional<QString> key = keysymName(keyCode);
    if (!key)
        return std::nullopt;
    QStringList parts;
    for (const ModifierName& modifier : kModifiers) {
        if (hotKeyModifiers & modifier.hotKeyBit)
            parts.append(QLatin1String(modifier.sway));
    }
    // Without modifiers the list holds the key alone, and the join adds no "+".
    parts.append(*key);
    return parts.join(u'+');
}

// Collects the modifiers first and writes them out afterwards, so their order in the input doesn't
// matter: "<Shift><Primary>S" collects <Shift> and <Control>, lowers the key and gives
// "<Control><Shift>s".
QString normalizedGnomeAccelerator(const QString& accelerator)
{
    QStringList modifiers;
    qsizetype position = 0;
    while (position < accelerator.size() && accelerator.at(position) == u'<') {
        // An unclosed or unknown modifier rejects the whole string; skipping it would make the
        // binding look like the same key with fewer modifiers.
        const qsizetype end = accelerator.indexOf(u'>', position);
        if (end < 0)
            return {};
        const QString name = accelerator.mid(position + 1, end - position - 1).toLower();
        QString spelling;
        if (name == u"hyper")
            spelling = QStringLiteral("<Hyper>");
        for (const auto& [known, normalized] : kGnomeModifierSpellings) {
            if (name == QLatin1String(known))
                spelling = QLatin1String(normalized);
        }
        if (spelling.isEmpty())
            return {};
        // Two spellings of one modifier, as in "<Ctrl><Primary>a", count once.
        if (!modifiers.contains(spelling))
            modifiers.append(spelling);
        position = end + 1;
    }
    QString key = accelerator.mid(position).trimmed();
    if (key.isEmpty() || key.contains(u'<') || key.contains(u'>') || key == u"disabled")
        return {};
    // Longer names such as "Page_Up" keep their case, so they match only when spelled alike.
    if (key.size() == 1)
        key = key.toLower();
    QString normalized;
    for (const char* modifier : kNormalizedOrder) {
        if (modifiers.contains(QLatin1String(modifier)))
            normalized += QLatin1String(modifier);
    }
    return normalized + key;
}

}  // namespace DesktopAccelerator
