#include <gtest/gtest.h>

#include "platform/HotKeyBackend.h"
#include "platform/wayland/DesktopAccelerator.h"

namespace {

constexpr uint32_t kCtrl = HotKeyBackend::kCommandKey;
constexpr uint32_t kSuper = HotKeyBackend::kControlKey;
constexpr uint32_t kAlt = HotKeyBackend::kOptionKey;
constexpr uint32_t kShift = HotKeyBackend::kShiftKey;

TEST(DesktopAcceleratorTest, WritesTheModelsKeysInGnomeAndSwayForm)
{
    struct Case {
        uint16_t keyCode;
        uint32_t modifiers;
        const char* gnome;
        const char* sway;
    };
    const Case cases[] {
        {1, kSuper | kShift, "<Shift><Super>s", "Shift+Mod4+s"},
        {0, kCtrl | kShift, "<Control><Shift>a", "Ctrl+Shift+a"},
        {0, kCtrl | kAlt | kShift | kSuper, "<Control><Alt><Shift><Super>a", "Ctrl+Alt+Shift+Mod4+a"},
        {29, kSuper, "<Super>0", "Mod4+0"},
        {18, kAlt, "<Alt>1", "Alt+1"},
        {27, kCtrl, "<Control>minus", "Ctrl+minus"},
        {50, kSuper, "<Super>grave", "Mod4+grave"},
        {96, 0, "F5", "F5"},
        {111, kShift, "<Shift>F12", "Shift+F12"},
        {116, kCtrl, "<Control>Page_Up", "Ctrl+Page_Up"},
        {49, kSuper, "<Super>space", "Mod4+space"},
        {36, kCtrl, "<Control>Return", "Ctrl+Return"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopAccelerator::gnomeAccelerator(c.keyCode, c.modifiers), QString(c.gnome)) << c.gnome;
        EXPECT_EQ(DesktopAccelerator::swayCombination(c.keyCode, c.modifiers), QString(c.sway)) << c.sway;
    }
    // Modifier keys and codes with no key have no name.
    for (uint16_t keyCode : {uint16_t(56), uint16_t(59), uint16_t(10), uint16_t(300)}) {
        EXPECT_FALSE(DesktopAccelerator::gnomeAccelerator(keyCode, kSuper)) << keyCode;
        EXPECT_FALSE(DesktopAccelerator::swayCombination(keyCode, kSuper)) << keyCode;
    }
}

TEST(DesktopAcceleratorTest, ReadsEverySpellingOfAGnomeBindingAsOne)
{
    const std::pair<const char*, const char*> cases[] {
        {"<Super><Shift>s", "<Shift><Super>s"},
        {"<Shift><Super>S", "<Shift><Super>s"},
        {"<shift><mod4>s", "<Shift><Super>s"},
        {"<Primary><Alt>Delete", "<Control><Alt>Delete"},
        {"<Ctrl><Mod1>t", "<Control><Alt>t"},
        {"<Control><Control>t", "<Control>t"},
        {"Print", "Print"},
        {"<Super>Page_Up", "<Super>Page_Up"},
        {"<Meta>x", "<Meta>x"},
        {"", ""},
        {"disabled", ""},
        {"<Super>", ""},
        {"<Bogus>s", ""},
        {"<Super", ""},
    };
    for (const auto& [binding, normalized] : cases)
        EXPECT_EQ(DesktopAccelerator::normalizedGnomeAccelerator(binding), QString(normalized)) << binding;
    // What the program writes reads back as itself.
    EXPECT_EQ(DesktopAccelerator::normalizedGnomeAccelerator(
                  *DesktopAccelerator::gnomeAccelerator(0, kCtrl | kShift | kAlt | kSuper)),
        "<Control><Alt><Shift><Super>a");
}

}  // namespace
