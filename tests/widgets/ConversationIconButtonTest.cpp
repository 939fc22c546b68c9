#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include "widgets/ConversationIconButton.h"

// Screen readers read a toggle's state as checked or not checked, never as a "1" or "0"
// description; a click leaves the state to the button's owner.
TEST(ConversationIconButtonTest, AToggledStateIsExposedAsCheckedAndOnlyTheOwnerChangesIt)
{
    struct Case {
        const char* what;
        std::optional<bool> toggled;  // none: never set
        bool checkable;
        bool checked;
    };
    const Case cases[] = {
        {"a plain button", std::nullopt, false, false},
        {"toggled on", true, true, true},
        {"toggled off", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int clicks = 0;
        ConversationIconButton button(QStringLiteral("pin"), QStringLiteral("Keep"), [&clicks] { ++clicks; });
        if (c.toggled)
            button.setToggled(*c.toggled);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Keep"));
        const QString description = accessible->text(QAccessible::Description);
        EXPECT_NE(description, QStringLiteral("1"));
        EXPECT_NE(description, QStringLiteral("0"));
        EXPECT_EQ(bool(accessible->state().checkable), c.checkable);
        EXPECT_EQ(bool(accessible->state().checked), c.checked);

        button.click();
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(button.isChecked(), c.checked);
        EXPECT_EQ(button.isToggled(), c.toggled.value_or(false));

        // A screen reader's press is a click, toggle or not, and leaves the state alone too.
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->actionInterface()->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicks, 2);
        EXPECT_EQ(button.isChecked(), c.checked);
    }
}
