/*
 * Tests the set of three shortcuts as a whole: its defaults, its stored JSON, access by action and
 * the rules of validate. validate reports a problem by throwing a ShortcutError, which
 * validationMessage turns into an optional text so that tables can compare it. The expected texts
 * are built through the same localizedText lookup, so most checks do not depend on the language in
 * use.
 */
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "shell/LocalizedText.h"
#include "shell/ShortcutConfiguration.h"
#include "shell/ShortcutError.h"

namespace {

constexpr uint64_t kShift = ShortcutBinding::kShiftBit;
constexpr uint64_t kControl = ShortcutBinding::kControlBit;
constexpr uint64_t kOption = ShortcutBinding::kOptionBit;
constexpr uint64_t kCommand = ShortcutBinding::kCommandBit;

QString strongModifierMessage(ShortcutAction action)
{
    // The action's title is translated first and then put in place of %@, so both parts are in the
    // same language.
    return localizedText(
        "%@：请使用包含 Ctrl、Alt 或 Meta 的组合键。", {localizedText(ShortcutActions::title(action))});
}

QString reservedMessage(const char* displayText)
{
    // Takes the shortcut as the user sees it, such as "Ctrl+C", since that text appears in the
    // message.
    return localizedText("%@ 是常用编辑或窗口快捷键，请换一个组合。", {QString::fromUtf8(displayText)});
}

std::optional<QString> validationMessage(const ShortcutConfiguration& configuration)
{
    // Only ShortcutError is caught. An exception of another type leaves the helper and fails the
    // test instead of passing for a validation message.
    try {
        configuration.validate();
    } catch (const ShortcutError& error) {
        return error.localizedDescription();
    }
    // No value means that validate accepted the configuration.
    return std::nullopt;
}

}  // namespace

TEST(ShortcutConfigurationTest, StandardConfigurationAndItsStoredForm)
{
    const ShortcutConfiguration standard = ShortcutConfiguration::standard();
    EXPECT_EQ(standard.capture.displayText(), "Meta+Shift+S");
    EXPECT_EQ(standard.explain.displayText(), "Meta+Shift+A");
    EXPECT_EQ(standard.pin.displayText(), "Ctrl+T");
    EXPECT_EQ(validationMessage(standard), std::nullopt);

    // 393216 is 0x60000, Control 0x40000 plus Shift 0x20000, and 1048576 is 0x100000, Command
    // alone. Comparing parsed documents leaves key order and spacing out of the check.
    const QJsonDocument expected = QJsonDocument::fromJson(R"({"capture": {"keyCode": 1, "modifierBits": 393216},
        "explain": {"keyCode": 0, "modifierBits": 393216}, "pin": {"keyCode": 17, "modifierBits": 1048576}})");
    EXPECT_EQ(QJsonDocument::fromJson(standard.encoded()), expected);
    // The stored form stays on one line, which the comparison of parsed documents would not
    // notice.
    EXPECT_FALSE(standard.encoded().contains('\n'));
    EXPECT_EQ(ShortcutConfiguration::decoded(standard.encoded()), standard);
}

TEST(ShortcutConfigurationTest, BindingForActionReadsAndReplacesTheRightField)
{
    ShortcutConfiguration configuration = ShortcutConfiguration::standard();
    const ShortcutBinding binding {35, kOption | kCommand};
    for (ShortcutAction action : ShortcutActions::allCases()) {
        // Works on a fresh copy for each action, so a change made for one cannot hide a fault in
        // the next.
        ShortcutConfiguration changed = configuration;
        changed.setBinding(binding, action);
        EXPECT_EQ(changed.binding(action), binding);
        // The other actions must keep their bindings. This catches a setter that writes to the
        // wrong field or to several.
        for (ShortcutAction other : ShortcutActions::allCases()) {
            if (other != action) {
                EXPECT_EQ(changed.binding(other), configuration.binding(other));
            }
        }
    }
}

TEST(ShortcutConfigurationTest, ValidationRefusesTheFirstBadBindingInActionOrder)
{
    // A binding left empty keeps its standard value, so a row states just what it changes.
    struct Case {
        const char* name;
        std::optional<ShortcutBinding> capture;
        std::optional<ShortcutBinding> explain;
        std::optional<ShortcutBinding> pin;
        std::optional<QString> expected;
    };
    // Reserved combinations are exact: Ctrl+Y is refused but Ctrl+Shift+Y is not, and Ctrl+Z is
    // free once Meta is added. In the second row capture and explain are both bad, and capture's
    // message wins because it comes first. Ctrl+Return has a strong modifier but still gets that
    // message, as Return is not a shortcut key. Duplicates need the same key and the same
    // modifiers, so key 35 with Ctrl+Alt and with Ctrl alone can stand together.
    const Case cases[] = {
        {"Ctrl+C", ShortcutBinding {8, kCommand}, {}, {}, reservedMessage("Ctrl+C")},
        {"Ctrl+C before a later bad binding", ShortcutBinding {8, kCommand}, ShortcutBinding {1, kShift}, {},
            reservedMessage("Ctrl+C")},
        {"Ctrl+Z", ShortcutBinding {6, kCommand}, {}, {}, reservedMessage("Ctrl+Z")},
        {"Ctrl+Shift+Z", ShortcutBinding {6, kShift | kCommand}, {}, {}, reservedMessage("Ctrl+Shift+Z")},
        {"Meta+Ctrl+Z", ShortcutBinding {6, kControl | kCommand}, {}, {}, std::nullopt},
        {"Ctrl+Alt+Shift+Z", ShortcutBinding {6, kOption | kShift | kCommand}, {}, {}, std::nullopt},
        {"Ctrl+Y", {}, ShortcutBinding {16, kCommand}, {}, reservedMessage("Ctrl+Y")},
        {"Ctrl+Shift+Y", {}, ShortcutBinding {16, kShift | kCommand}, {}, std::nullopt},
        {"Ctrl+Alt+C", {}, {}, ShortcutBinding {8, kOption | kCommand}, std::nullopt},
        {"Ctrl+comma", {}, {}, ShortcutBinding {43, kCommand}, reservedMessage("Ctrl+,")},
        {"Shift alone", ShortcutBinding {1, kShift}, {}, {}, strongModifierMessage(ShortcutAction::capture)},
        {"no modifier", {}, {}, ShortcutBinding {17, 0}, strongModifierMessage(ShortcutAction::pin)},
        {"Ctrl+Return", {}, ShortcutBinding {36, kCommand}, {}, strongModifierMessage(ShortcutAction::explain)},
        {"duplicate capture and pin", ShortcutBinding {35, kOption | kCommand}, {},
            ShortcutBinding {35, kOption | kCommand}, localizedText("三个操作不能使用相同的快捷键。")},
        {"same key, other modifiers", ShortcutBinding {35, kOption | kCommand}, {}, ShortcutBinding {35, kCommand},
            std::nullopt},
    };
    for (const Case& c : cases) {
        ShortcutConfiguration configuration = ShortcutConfiguration::standard();
        if (c.capture)
            configuration.capture = *c.capture;
        if (c.explain)
            configuration.explain = *c.explain;
        if (c.pin)
            configuration.pin = *c.pin;
        // A null optional differs from every text, so this also fails when a good configuration is
        // refused or a bad one accepted.
        EXPECT_EQ(validationMessage(configuration), c.expected) << c.name;
    }
}

TEST(ShortcutConfigurationTest, ValidationMessagesAreTranslated)
{
    ShortcutConfiguration configuration = ShortcutConfiguration::standard();
    configuration.capture = {8, kCommand};
    const std::optional<QString> message = validationMessage(configuration);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->contains("Ctrl+C"));
    // A leftover placeholder would mean that the shortcut was not inserted into the text.
    EXPECT_FALSE(message->contains("%@"));
    // Names the language explicitly, so the exact English wording can be checked whatever language
    // is in use.
    EXPECT_EQ(
        localizedText("%@ 是常用编辑或窗口快捷键，请换一个组合。", AppLanguage::english, {QStringLiteral("Ctrl+C")}),
        "Ctrl+C is a common editing or window shortcut. Please choose another combination.");
}
