/*
 * Checks a single key binding, made of a key code and modifier bits: how it is shown, which keys
 * it knows, how it converts to Carbon modifiers and menu key equivalents, how it matches key
 * events and how it is read from JSON. The tests are mostly tables of input and expected result. A
 * common rule runs through them: the four modifier bits count, and other bits such as Caps Lock
 * are ignored.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "shell/ShortcutBinding.h"

namespace {

constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kControl = ShortcutBinding::kControlBit;
constexpr uint64_t kOption = ShortcutBinding::kOptionBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;
// Not one of the four modifiers. The tests add it to show that it changes neither text, Carbon
// value nor match.
constexpr uint64_t kCapsLock = 0x10000;

}  // namespace

TEST(ShortcutBindingTest, DisplayTextUsesDesktopKeyNamesInQtOrder)
{
    struct Case {
        ShortcutBinding binding;
        const char* expected;
    };
    // Command is shown as Ctrl and Control as Meta. With all four modifiers the order is Meta,
    // Ctrl, Alt, Shift, whatever the order of the bits.
    const Case cases[] = {
        {{1, kControl | kShift}, "Meta+Shift+S"},
        {{0, kControl | kShift}, "Meta+Shift+A"},
        {{17, kCommand}, "Ctrl+T"},
        {{0, kShift | kControl | kOption | kCommand}, "Meta+Ctrl+Alt+Shift+A"},
        {{27, kOption | kCommand}, "Ctrl+Alt+-"},
        {{24, kCommand}, "Ctrl+="},
        {{50, kOption}, "Alt+`"},
        {{49, kCommand}, "Ctrl+Space"},
        {{96, kControl}, "Meta+F5"},
        {{123, kCommand}, "Ctrl+Left"},
        {{126, 0}, "Up"},
        // Keys outside the shortcut keys keep their desktop name, else their code.
        {{36, kCommand}, "Ctrl+Return"},
        {{52, kCommand | kShift}, "Ctrl+Shift+Key 52"},
        // Bits other than the four modifiers add nothing.
        {{1, kCommand | kShift | kCapsLock | 0x800000}, "Ctrl+Shift+S"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.binding.displayText(), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(ShortcutBindingTest, KnowsExactlyTheSixtyFourShortcutKeys)
{
    int known = 0;
    // Tries the whole 16-bit range, so a key added by mistake changes the count. The counter is 32
    // bits wide because a 16-bit one would wrap to 0 and never reach 0x10000.
    for (uint32_t code = 0; code < 0x10000; ++code)
        known += ShortcutBinding::isKnownKey(uint16_t(code)) ? 1 : 0;
    EXPECT_EQ(known, 64);
    for (uint16_t code : {0, 29, 27, 50, 49, 122, 111, 123, 126})
        EXPECT_TRUE(ShortcutBinding::isKnownKey(code)) << code;
    // Return, Tab, Delete, Escape, ISO key, keypad, F13, Home, End, page keys, forward delete.
    for (uint16_t code : {36, 48, 51, 53, 10, 82, 76, 105, 115, 119, 116, 121, 117})
        EXPECT_FALSE(ShortcutBinding::isKnownKey(code)) << code;
}

TEST(ShortcutBindingTest, CarbonModifiers)
{
    struct Case {
        uint64_t bits;
        uint32_t expected;
    };
    // The results are sums of one bit per modifier: Command 0x100, Shift 0x200, Option 0x800 and
    // Control 0x1000. Option, Shift and Command thus give 0x0B00.
    const Case cases[] = {
        {kShift | kCommand, 0x300},
        {kOption | kShift | kCommand, 0x0B00},
        {kControl | kShift, 0x1200},
        {kCommand, 0x100},
        {kCapsLock | 0x800000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ((ShortcutBinding {1, c.bits}.carbonModifiers()), c.expected) << std::hex << c.bits;
}

// The tests run without an X display, so the layout gives nothing and the US names apply.
TEST(ShortcutBindingTest, KeyEquivalentWithoutAKeyboardLayout)
{
    struct Case {
        uint16_t keyCode;
        QString expected;
    };
    // Function and arrow keys yield private-use characters, with F1 at U+F704 and F12 eleven
    // places on at U+F70F. Return and Escape, which are not shortcut keys, yield an empty string.
    const Case cases[] = {
        {49, " "},
        {122, QString(QChar(0xF704))},
        {111, QString(QChar(0xF70F))},
        {126, QString(QChar(0xF700))},
        {124, QString(QChar(0xF703))},
        {27, "-"},
        {1, "s"},
        {43, ","},
        {50, "`"},
        {36, ""},
        {53, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ((ShortcutBinding {c.keyCode, kCommand}.keyEquivalent()), c.expected) << c.keyCode;
}

TEST(ShortcutBindingTest, MatchesKeyEventsOnKeyCodeAndTheFourModifiers)
{
    const ShortcutBinding binding {17, kCommand};
    struct Case {
        uint16_t keyCode;
        uint64_t flags;
        bool expected;
    };
    // The second row carries extra bits and still matches, while an added Shift or a missing
    // Command does not: the four modifiers must be equal, not merely included.
    const Case cases[] = {
        {17, kCommand, true},
        {17, kCommand | kCapsLock | 0x800000 | 0x108, true},
        {17, kCommand | kShift, false},
        {17, 0, false},
        {1, kCommand, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(binding.matches(c.keyCode, c.flags), c.expected) << c.keyCode << " " << std::hex << c.flags;

    // From a Qt key event: X keycode 28 is the T key, whatever the layout types there.
    const QKeyEvent ctrlT(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier, 28, 0, 0);
    const QKeyEvent ctrlShiftT(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 28, 0, 0);
    // Qt reports T here, but scan code 29 is the physical Y key. The match must fail, because the
    // position decides and not the typed letter.
    const QKeyEvent ctrlOnY(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier, 29, 0, 0);
    EXPECT_TRUE(binding.matches(ctrlT));
    EXPECT_FALSE(binding.matches(ctrlShiftT));
    EXPECT_FALSE(binding.matches(ctrlOnY));
    EXPECT_EQ(ShortcutBinding::fromKeyEvent(ctrlShiftT), (ShortcutBinding {17, kCommand | kShift}));
}

TEST(ShortcutBindingTest, DecodesJsonStrictlyAndMasksStrayBits)
{
    struct Case {
        const char* json;
        std::optional<ShortcutBinding> expected;
    };
    // 1179648 is 0x120000, Shift 0x20000 plus Command 0x100000. 1245448 is 0x130108, and masking
    // off 0x10108 leaves the same two modifiers. Key codes are checked for type and range, not for
    // being a usable key, so 65535 decodes but 70000 does not. The value above 2^63 survives as a
    // double: doubles there are 2048 apart, and 1179648 is 576 times 2048.
    const Case cases[] = {
        {R"({"keyCode": 1, "modifierBits": 1179648})", ShortcutBinding {1, kShift | kCommand}},
        {R"({"keyCode": 65535, "modifierBits": 0})", ShortcutBinding {65535, 0}},
        {R"({"keyCode": 1.0, "modifierBits": 1179648, "extra": true})", ShortcutBinding {1, kShift | kCommand}},
        // Caps Lock and device bits are dropped.
        {R"({"keyCode": 1, "modifierBits": 1245448})", ShortcutBinding {1, kShift | kCommand}},
        // Past the signed range: 2^63, and 2^63 with Shift and Command.
        {R"({"keyCode": 1, "modifierBits": 9223372036854775808})", ShortcutBinding {1, 0}},
        {R"({"keyCode": 1, "modifierBits": 9223372036855955456})", ShortcutBinding {1, kShift | kCommand}},
        {R"({"keyCode": 70000, "modifierBits": 0})", std::nullopt},
        {R"({"keyCode": -1, "modifierBits": 0})", std::nullopt},
        {R"({"keyCode": 1.5, "modifierBits": 0})", std::nullopt},
        {R"({"keyCode": "1", "modifierBits": 0})", std::nullopt},
        {R"({"keyCode": 1, "modifierBits": -1048576})", std::nullopt},
        {R"({"keyCode": 1, "modifierBits": 0.5})", std::nullopt},
        {R"({"keyCode": 1, "modifierBits": true})", std::nullopt},
        {R"({"keyCode": 1, "modifierBits": 1e30})", std::nullopt},
        {R"({"keyCode": 1})", std::nullopt},
        {R"({"modifierBits": 0})", std::nullopt},
    };
    for (const Case& c : cases) {
        // The cases are JSON objects, so a refusal comes from fromJson judging the fields and not
        // from a failed parse.
        const QJsonObject object = QJsonDocument::fromJson(c.json).object();
        EXPECT_EQ(ShortcutBinding::fromJson(object), c.expected) << c.json;
    }
    // A JSON value that is not an object gives nothing instead of a default binding.
    EXPECT_EQ(ShortcutBinding::fromJson(QJsonValue(3)), std::nullopt);
    const ShortcutBinding binding {46, kOption | kShift};
    EXPECT_EQ(ShortcutBinding::fromJson(binding.toJson()), binding);
}
