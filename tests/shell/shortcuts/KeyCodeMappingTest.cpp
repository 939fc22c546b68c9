#include <QKeyEvent>

#include <gtest/gtest.h>

#include "platform/KeyCodeMapping.h"

using namespace KeyCodeMapping;

TEST(KeyCodeMappingTest, MapsKeyCodesToXKeycodesAndBack)
{
    struct Case {
        uint16_t keyCode;
        uint8_t xKeycode;
    };
    // X keycodes of a standard PC keyboard (evdev + 8).
    const Case cases[] = {
        {0, 38},  // A
        {1, 39},  // S
        {17, 28},  // T
        {6, 52},  // Z
        {12, 24},  // Q
        {18, 10},  // 1
        {29, 19},  // 0
        {27, 20},  // minus
        {24, 21},  // equal
        {50, 49},  // grave
        {43, 59},  // comma
        {42, 51},  // backslash
        {10, 94},  // the ISO key beside left Shift
        {36, 36},  // Return
        {48, 23},  // Tab
        {49, 65},  // Space
        {51, 22},  // Backspace
        {53, 9},  // Escape
        {117, 119},  // forward delete
        {122, 67},  // F1
        {111, 96},  // F12
        {105, 191},  // F13
        {123, 113},  // left
        {126, 111},  // up
        {76, 104},  // keypad Enter
        {82, 90},  // keypad 0
        {55, 37},  // Command is the Ctrl key
        {59, 133},  // Control is the Super key
        {58, 64},  // Option is Alt
        {56, 50},  // Shift
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xKeycode(c.keyCode), std::optional<uint8_t>(c.xKeycode)) << c.keyCode;
        EXPECT_EQ(keyCode(c.xKeycode), std::optional<uint16_t>(c.keyCode)) << int(c.xKeycode);
    }
}

TEST(KeyCodeMappingTest, EveryMappedCodeRoundTripsAndGapsStayUnmapped)
{
    int mapped = 0;
    for (uint32_t code = 0; code < 0x10000; ++code) {
        const std::optional<uint8_t> x = xKeycode(uint16_t(code));
        if (!x)
            continue;
        ++mapped;
        EXPECT_EQ(keyCode(*x), std::optional<uint16_t>(uint16_t(code))) << code;
    }
    EXPECT_GT(mapped, 100);
    // 52 and 66 have no key; 63 (Function) has no X keycode; 200 is past the keyboard.
    for (uint16_t code : {uint16_t(52), uint16_t(63), uint16_t(66), uint16_t(200), uint16_t(65535)})
        EXPECT_EQ(xKeycode(code), std::nullopt) << code;
    // Below the X offset, past the keycode range, and a key with no code (Print).
    for (uint32_t x : {0u, 7u, 256u, 107u})
        EXPECT_EQ(keyCode(x), std::nullopt) << x;
}

TEST(KeyCodeMappingTest, ConvertsModifierBitsAndQtModifiersBothWays)
{
    struct Case {
        uint64_t bits;
        Qt::KeyboardModifiers qt;
    };
    const Case cases[] = {
        {0, Qt::NoModifier},
        {kCommandBit, Qt::ControlModifier},
        {kControlBit, Qt::MetaModifier},
        {kOptionBit, Qt::AltModifier},
        {kShiftBit, Qt::ShiftModifier},
        {kShiftBit | kControlBit, Qt::ShiftModifier | Qt::MetaModifier},
        {kComparedModifierMask, Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qtModifiers(c.bits), c.qt) << std::hex << c.bits;
        EXPECT_EQ(modifierBits(c.qt), c.bits) << std::hex << c.bits;
    }
    // Caps Lock (0x10000), Function (0x800000) and device bits map to nothing; keypad and
    // group-switch modifiers likewise.
    EXPECT_EQ(qtModifiers(0x10000 | 0x800000 | 0xff | kShiftBit), Qt::ShiftModifier);
    EXPECT_EQ(modifierBits(Qt::KeypadModifier | Qt::GroupSwitchModifier | Qt::AltModifier), kOptionBit);
}

TEST(KeyCodeMappingTest, KeyStrokeComesFromThePhysicalKeyOrElseTheQtKey)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        std::optional<KeyStroke> expected;
    };
    const Case cases[] = {
        // A German layout types Z on the Y position: the physical key (X keycode 29, Y) counts.
        {"physical key", Qt::Key_Z, Qt::ControlModifier, 29, KeyStroke {16, kCommandBit}},
        {"super shift s", Qt::Key_S, Qt::MetaModifier | Qt::ShiftModifier, 39, KeyStroke {1, kControlBit | kShiftBit}},
        {"unknown physical key", Qt::Key_Print, Qt::NoModifier, 107, std::nullopt},
        {"no scan code", Qt::Key_T, Qt::ControlModifier, 0, KeyStroke {17, kCommandBit}},
        {"no scan code, shifted symbol", Qt::Key_Exclam, Qt::ShiftModifier | Qt::ControlModifier, 0,
            KeyStroke {18, kShiftBit | kCommandBit}},
        {"no scan code, keypad", Qt::Key_5, Qt::KeypadModifier, 0, KeyStroke {87, 0}},
        {"no scan code, Return", Qt::Key_Return, Qt::NoModifier, 0, KeyStroke {36, 0}},
        {"no scan code, unknown key", Qt::Key_Print, Qt::NoModifier, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        EXPECT_EQ(keyStroke(event), c.expected) << c.name;
    }
}

TEST(KeyCodeMappingTest, ShortcutKeysFollowTheLatinMeaningOnNonLatinLayouts)
{
    struct Case {
        const char* what;
        int key;
        quint32 scanCode;
        int expected;
    };
    const Case cases[] = {
        {"Cyrillic Ц at W", 0x0426, 25, Qt::Key_W},
        {"Cyrillic Й at Q", 0x0419, 24, Qt::Key_Q},
        {"Cyrillic Б at comma", 0x0411, 59, Qt::Key_Comma},
        {"Greek Σ at W", 0x03A3, 25, Qt::Key_W},
        {"Latin key kept (AZERTY A at Q)", Qt::Key_A, 24, Qt::Key_A},
        {"Latin-1 letter kept (ö)", 0xD6, 47, 0xD6},
        {"special key kept", Qt::Key_Escape, 9, Qt::Key_Escape},
        {"no scan code", 0x0426, 0, 0x0426},
        {"an unmapped scan code", 0x0426, 255, 0x0426},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, Qt::ControlModifier, c.scanCode, 0, 0);
        EXPECT_EQ(KeyCodeMapping::shortcutKey(event), c.expected) << c.what;
    }
}
