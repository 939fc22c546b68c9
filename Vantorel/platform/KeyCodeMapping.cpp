/*
 * Translates between the model's key codes and modifier bits, X keycodes, and Qt's keys and
 * modifiers. Constant tables hold the pairs: the position table feeds two hashes built on first
 * use, one for each direction, while the Qt key tables are scanned in order. Key events are
 * resolved through their native scan code when they have one, since it names the physical key
 * whatever the layout, and through the Qt key otherwise. A key that the tables do not hold gives
 * nullopt, except in the shortcut lookup, which then keeps Qt's own key.
 */
#include "platform/KeyCodeMapping.h"

#include <algorithm>
#include <iterator>

#include <QHash>
#include <QKeyEvent>

#include <linux/input-event-codes.h>

namespace KeyCodeMapping {
namespace {

// X adds this to every evdev code.
constexpr uint32_t kXKeycodeOffset = 8;
// X keycodes fit in one byte, so with the offset the highest evdev code that can be expressed is
// 247.
constexpr uint32_t kHighestXKeycode = 255;

// One physical key in both numberings. Neither column may repeat a value: the hashes are filled
// with insert, which replaces an earlier entry of the same key, so a repeat would silently drop a
// pair in one direction.
struct KeyPosition {
    uint16_t keyCode;
    uint16_t evdevCode;
};

// Key positions, by the model's key code. The modifier keys follow the modifier pairing rather
// than the key caps, so that the key that sets a modifier bit carries that modifier's key code:
// Ctrl is Command (55, right 54), Super is Control (59, right 62), Alt is Option (58, right 61).
constexpr KeyPosition kKeyPositions[] = {
    {0, KEY_A},
    {1, KEY_S},
    {2, KEY_D},
    {3, KEY_F},
    {4, KEY_H},
    {5, KEY_G},
    {6, KEY_Z},
    {7, KEY_X},
    {8, KEY_C},
    {9, KEY_V},
    {10, KEY_102ND},
    {11, KEY_B},
    {12, KEY_Q},
    {13, KEY_W},
    {14, KEY_E},
    {15, KEY_R},
    {16, KEY_Y},
    {17, KEY_T},
    {18, KEY_1},
    {19, KEY_2},
    {20, KEY_3},
    {21, KEY_4},
    {22, KEY_6},
    {23, KEY_5},
    {24, KEY_EQUAL},
    {25, KEY_9},
    {26, KEY_7},
    {27, KEY_MINUS},
    {28, KEY_8},
    {29, KEY_0},
    {30, KEY_RIGHTBRACE},
    {31, KEY_O},
    {32, KEY_U},
    {33, KEY_LEFTBRACE},
    {34, KEY_I},
    {35, KEY_P},
    {36, KEY_ENTER},
    {37, KEY_L},
    {38, KEY_J},
    {39, KEY_APOSTROPHE},
    {40, KEY_K},
    {41, KEY_SEMICOLON},
    {42, KEY_BACKSLASH},
    {43, KEY_COMMA},
    {44, KEY_SLASH},
    {45, KEY_N},
    {46, KEY_M},
    {47, KEY_DOT},
    {48, KEY_TAB},
    {49, KEY_SPACE},
    {50, KEY_GRAVE},
    {51, KEY_BACKSPACE},
    {53, KEY_ESC},
    {54, KEY_RIGHTCTRL},
    {55, KEY_LEFTCTRL},
    {56, KEY_LEFTSHIFT},
    {57, KEY_CAPSLOCK},
    {58, KEY_LEFTALT},
    {59, KEY_LEFTMETA},
    {60, KEY_RIGHTSHIFT},
    {61, KEY_RIGHTALT},
    {62, KEY_RIGHTMETA},
    {64, KEY_F17},
    {65, KEY_KPDOT},
    {67, KEY_KPASTERISK},
    {69, KEY_KPPLUS},
    {71, KEY_NUMLOCK},
    {72, KEY_VOLUMEUP},
    {73, KEY_VOLUMEDOWN},
    {74, KEY_MUTE},
    {75, KEY_KPSLASH},
    {76, KEY_KPENTER},
    {78, KEY_KPMINUS},
    {79, KEY_F18},
    {80, KEY_F19},
    {81, KEY_KPEQUAL},
    {82, KEY_KP0},
    {83, KEY_KP1},
    {84, KEY_KP2},
    {85, KEY_KP3},
    {86, KEY_KP4},
    {87, KEY_KP5},
    {88, KEY_KP6},
    {89, KEY_KP7},
    {90, KEY_F20},
    {91, KEY_KP8},
    {92, KEY_KP9},
    {93, KEY_YEN},
    {94, KEY_RO},
    {95, KEY_KPCOMMA},
    {96, KEY_F5},
    {97, KEY_F6},
    {98, KEY_F7},
    {99, KEY_F3},
    {100, KEY_F8},
    {101, KEY_F9},
    {102, KEY_HANJA},
    {103, KEY_F11},
    {104, KEY_HANGEUL},
    {105, KEY_F13},
    {106, KEY_F16},
    {107, KEY_F14},
    {109, KEY_F10},
    {110, KEY_COMPOSE},
    {111, KEY_F12},
    {113, KEY_F15},
    {114, KEY_INSERT},
    {115, KEY_HOME},
    {116, KEY_PAGEUP},
    {117, KEY_DELETE},
    {118, KEY_F4},
    {119, KEY_END},
    {120, KEY_F2},
    {121, KEY_PAGEDOWN},
    {122, KEY_F1},
    {123, KEY_LEFT},
    {124, KEY_RIGHT},
    {125, KEY_DOWN},
    {126, KEY_UP},
};

// Row type of the plain, shifted and keypad tables below. A Qt key may stand in more than one row
// (54 and 55 are both Key_Control, and Key_1 is in the plain and the keypad table), so a search by
// Qt key depends on the order of rows and tables.
struct QtKeyOfCode {
    uint16_t keyCode;
    Qt::Key key;
};

// What a US keyboard types on each key without modifiers, as Qt names it. Keypad keys are left
// out: their Qt keys are the main keys' ones.
constexpr QtKeyOfCode kQtKeys[] = {
    {0, Qt::Key_A},
    {1, Qt::Key_S},
    {2, Qt::Key_D},
    {3, Qt::Key_F},
    {4, Qt::Key_H},
    {5, Qt::Key_G},
    {6, Qt::Key_Z},
    {7, Qt::Key_X},
    {8, Qt::Key_C},
    {9, Qt::Key_V},
    {11, Qt::Key_B},
    {12, Qt::Key_Q},
    {13, Qt::Key_W},
    {14, Qt::Key_E},
    {15, Qt::Key_R},
    {16, Qt::Key_Y},
    {17, Qt::Key_T},
    {18, Qt::Key_1},
    {19, Qt::Key_2},
    {20, Qt::Key_3},
    {21, Qt::Key_4},
    {22, Qt::Key_6},
    {23, Qt::Key_5},
    {24, Qt::Key_Equal},
    {25, Qt::Key_9},
    {26, Qt::Key_7},
    {27, Qt::Key_Minus},
    {28, Qt::Key_8},
    {29, Qt::Key_0},
    {30, Qt::Key_BracketRight},
    {31, Qt::Key_O},
    {32, Qt::Key_U},
    {33, Qt::Key_BracketLeft},
    {34, Qt::Key_I},
    {35, Qt::Key_P},
    {36, Qt::Key_Return},
    {37, Qt::Key_L},
    {38, Qt::Key_J},
    {39, Qt::Key_Apostrophe},
    {40, Qt::Key_K},
    {41, Qt::Key_Semicolon},
    {42, Qt::Key_Backslash},
    {43, Qt::Key_Comma},
    {44, Qt::Key_Slash},
    {45, Qt::Key_N},
    {46, Qt::Key_M},
    {47, Qt::Key_Period},
    {48, Qt::Key_Tab},
    {49, Qt::Key_Space},
    {50, Qt::Key_QuoteLeft},
    {51, Qt::Key_Backspace},
    {53, Qt::Key_Escape},
    {54, Qt::Key_Control},
    {55, Qt::Key_Control},
    {56, Qt::Key_Shift},
    {57, Qt::Key_CapsLock},
    {58, Qt::Key_Alt},
    {59, Qt::Key_Meta},
    {60, Qt::Key_Shift},
    {61, Qt::Key_Alt},
    {62, Qt::Key_Meta},
    {64, Qt::Key_F17},
    {72, Qt::Key_VolumeUp},
    {73, Qt::Key_VolumeDown},
    {74, Qt::Key_VolumeMute},
    {79, Qt::Key_F18},
    {80, Qt::Key_F19},
    {90, Qt::Key_F20},
    {96, Qt::Key_F5},
    {97, Qt::Key_F6},
    {98, Qt::Key_F7},
    {99, Qt::Key_F3},
    {100, Qt::Key_F8},
    {101, Qt::Key_F9},
    {103, Qt::Key_F11},
    {105, Qt::Key_F13},
    {106, Qt::Key_F16},
    {107, Qt::Key_F14},
    {109, Qt::Key_F10},
    {110, Qt::Key_Menu},
    {111, Qt::Key_F12},
    {113, Qt::Key_F15},
    {114, Qt::Key_Insert},
    {115, Qt::Key_Home},
    {116, Qt::Key_PageUp},
    {117, Qt::Key_Delete},
    {118, Qt::Key_F4},
    {119, Qt::Key_End},
    {120, Qt::Key_F2},
    {121, Qt::Key_PageDown},
    {122, Qt::Key_F1},
    {123, Qt::Key_Left},
    {124, Qt::Key_Right},
    {125, Qt::Key_Down},
    {126, Qt::Key_Up},
};

// Shifted symbols of a US keyboard, which Qt reports in place of the unshifted key.
constexpr QtKeyOfCode kShiftedQtKeys[] = {
    {18, Qt::Key_Exclam},
    {19, Qt::Key_At},
    {20, Qt::Key_NumberSign},
    {21, Qt::Key_Dollar},
    {23, Qt::Key_Percent},
    {22, Qt::Key_AsciiCircum},
    {26, Qt::Key_Ampersand},
    {28, Qt::Key_Asterisk},
    {25, Qt::Key_ParenLeft},
    {29, Qt::Key_ParenRight},
    {27, Qt::Key_Underscore},
    {24, Qt::Key_Plus},
    {33, Qt::Key_BraceLeft},
    {30, Qt::Key_BraceRight},
    {42, Qt::Key_Bar},
    {41, Qt::Key_Colon},
    {39, Qt::Key_QuoteDbl},
    {43, Qt::Key_Less},
    {47, Qt::Key_Greater},
    {44, Qt::Key_Question},
    {50, Qt::Key_AsciiTilde},
    {48, Qt::Key_Backtab},
};

// Keypad keys, which Qt reports with the keypad modifier.
constexpr QtKeyOfCode kKeypadQtKeys[] = {
    {65, Qt::Key_Period},
    {67, Qt::Key_Asterisk},
    {69, Qt::Key_Plus},
    {75, Qt::Key_Slash},
    {76, Qt::Key_Enter},
    {78, Qt::Key_Minus},
    {81, Qt::Key_Equal},
    {82, Qt::Key_0},
    {83, Qt::Key_1},
    {84, Qt::Key_2},
    {85, Qt::Key_3},
    {86, Qt::Key_4},
    {87, Qt::Key_5},
    {88, Qt::Key_6},
    {89, Qt::Key_7},
    {91, Qt::Key_8},
    {92, Qt::Key_9},
    {95, Qt::Key_Comma},
    {71, Qt::Key_NumLock},
};

const QHash<uint16_t, uint16_t>& evdevByKeyCode()
{
    // Filled once, on the first call; initialisation of a local static is thread-safe, and the
    // table is const from then on.
    static const QHash<uint16_t, uint16_t> table = [] {
        QHash<uint16_t, uint16_t> result;
        for (const KeyPosition& position : kKeyPositions)
            result.insert(position.keyCode, position.evdevCode);
        return result;
    }();
    return table;
}

// The same pairs turned round. As no evdev code repeats, keyCode() undoes xKeycode() for each code
// that the latter can translate.
const QHash<uint16_t, uint16_t>& keyCodeByEvdev()
{
    static const QHash<uint16_t, uint16_t> table = [] {
        QHash<uint16_t, uint16_t> result;
        for (const KeyPosition& position : kKeyPositions)
            result.insert(position.evdevCode, position.keyCode);
        return result;
    }();
    return table;
}

}  // namespace

// Looks up the evdev code and adds X's offset: key code 0 is KEY_A, evdev 30, so the result is 38.
std::optional<uint8_t> xKeycode(uint16_t keyCode)
{
    const auto it = evdevByKeyCode().constFind(keyCode);
    if (it == evdevByKeyCode().constEnd())
        return std::nullopt;
    const uint32_t x = uint32_t(it.value()) + kXKeycodeOffset;
    // Checked before the cast, as a larger sum would wrap and name another key: 260 would become
    // 4.
    if (x > kHighestXKeycode)
        return std::nullopt;
    return uint8_t(x);
}

std::optional<uint16_t> keyCode(uint32_t xKeycode)
{
    // The lower bound also protects the subtraction below, which is unsigned and would wrap for
    // keycodes under 8. X keycode 38 passes, becomes evdev 30 and gives key code 0.
    if (xKeycode < kXKeycodeOffset || xKeycode > kHighestXKeycode)
        return std::nullopt;
    const auto it = keyCodeByEvdev().constFind(uint16_t(xKeycode - kXKeycodeOffset));
    if (it == keyCodeByEvdev().constEnd())
        return std::nullopt;
    return it.value();
}

// Searches the plain table only, so a keypad code such as 82 gives nullopt, while 54 and 55 both
// give Key_Control.
std::optional<Qt::Key> qtKey(uint16_t keyCode)
{
    for (const QtKeyOfCode& entry : kQtKeys) {
        if (entry.keyCode == keyCode)
            return entry.key;
    }
    return std::nullopt;
}

// Finds the key code for a Qt key when there is no scan code to go by, assuming a US layout. The
// keypad table comes first, then the plain one, then the shifted symbols, and the first match
// wins.
std::optional<uint16_t> keyCodeForQtKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The flag tells apart keys that share a Qt key: Key_1 gives 83 with it and 18 without. A key
    // missing from the keypad table, such as Key_Left, goes on to the main tables even with the
    // flag set.
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        for (const QtKeyOfCode& entry : kKeypadQtKeys) {
            if (entry.key == key)
                return entry.keyCode;
        }
    }
    // Right-hand modifier keys share the left-hand keys' Qt key; the left one is meant.
    static constexpr uint16_t kRightHandModifierCodes[] = {54, 60, 61, 62};
    for (const QtKeyOfCode& entry : kQtKeys) {
        if (entry.key != key)
            continue;
        // Key_Control meets row 54 first; skipping it lets the search reach 55, the left key.
        if (std::find(std::begin(kRightHandModifierCodes), std::end(kRightHandModifierCodes), entry.keyCode)
            != std::end(kRightHandModifierCodes))
            continue;
        return entry.keyCode;
    }
    // Key_Exclam has no plain row and is found here as 18, the key that also types 1. The Shift
    // needed for it is not part of the result; keyStroke() takes it from the event's modifiers.
    for (const QtKeyOfCode& entry : kShiftedQtKeys) {
        if (entry.key == key)
            return entry.keyCode;
    }
    return std::nullopt;
}

// Follows the pairing of the key table: the Command bit becomes Qt's Control and the Control bit
// becomes Qt's Meta, the Super key. Bits other than these four are dropped.
Qt::KeyboardModifiers qtModifiers(uint64_t modifierBits)
{
    Qt::KeyboardModifiers result;
    if (modifierBits & kShiftBit)
        result |= Qt::ShiftModifier;
    if (modifierBits & kControlBit)
        result |= Qt::MetaModifier;
    if (modifierBits & kOptionBit)
        result |= Qt::AltModifier;
    if (modifierBits & kCommandBit)
        result |= Qt::ControlModifier;
    return result;
}

// Reverses qtModifiers() for the same four modifiers; a change to the pairing must be made in
// both. Others, such as KeypadModifier, leave no bit, so a keypad key differs from its main key by
// key code alone.
uint64_t modifierBits(Qt::KeyboardModifiers modifiers)
{
    uint64_t result = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        result |= kShiftBit;
    if (modifiers.testFlag(Qt::MetaModifier))
        result |= kControlBit;
    if (modifiers.testFlag(Qt::AltModifier))
        result |= kOptionBit;
    if (modifiers.testFlag(Qt::ControlModifier))
        result |= kCommandBit;
    return result;
}

std::optional<KeyStroke> keyStroke(const QKeyEvent& event)
{
    std::optional<uint16_t> code;
    // The scan code is taken as an X keycode. Zero means the event carries none, as with one built
    // from just a key and modifiers, and only then is the Qt key used. A nonzero code that the
    // table lacks gives nullopt, with no second try by Qt key.
    if (event.nativeScanCode() != 0)
        code = keyCode(event.nativeScanCode());
    else
        code = keyCodeForQtKey(event.key(), event.modifiers());
    if (!code)
        return std::nullopt;
    return KeyStroke {*code, modifierBits(event.modifiers())};
}

// Gives the key to compare with shortcuts, so that they work on non-Latin layouts. On a Russian
// layout the key in the A position reports 0x424, a Cyrillic letter; its scan code leads to key
// code 0 and so to Key_A.
int shortcutKey(const QKeyEvent& event)
{
    constexpr int kLastLatin1 = 0xFF;
    const int key = event.key();
    // Qt numbers keys that type no character from Key_Escape (0x01000000) up, above the last
    // Unicode code point, so what lies between the bounds is a character outside Latin-1. Latin-1
    // keys stay as the layout gives them, so Key_Q on a French layout is not turned into Key_A.
    const bool typesNonLatinCharacter = key > kLastLatin1 && key < Qt::Key_Escape;
    if (!typesNonLatinCharacter || event.nativeScanCode() == 0)
        return key;
    const std::optional<uint16_t> code = keyCode(event.nativeScanCode());
    const std::optional<Qt::Key> latin = code ? qtKey(*code) : std::nullopt;
    // A position that is unknown, or has no row in the plain table, keeps the key Qt reported.
    return latin ? int(*latin) : key;
}

}  // namespace KeyCodeMapping
