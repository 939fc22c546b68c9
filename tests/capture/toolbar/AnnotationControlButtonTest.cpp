/*
 * Checks a toolbar button from the outside: the background colour for each mix of states, its
 * answer to clicks and accessibility presses, and the focus ring in its rendered pixels. Selection
 * belongs to the owner, so the tests set it through setSelected and check that neither a click nor
 * a press alters it. The factory returns a raw pointer, which a test wraps in a unique pointer
 * unless a parent widget owns the button.
 */
#include <memory>

#include <QAccessible>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "capture/toolbar/AnnotationControlButton.h"

namespace {

// The defaults describe an enabled button at rest, so each case names only what differs.
// Designated initialisers must follow the order of these fields.
struct State {
    bool accent = false;
    bool labeled = false;
    bool selected = false;
    bool hovered = false;
    bool enabled = true;
    bool down = false;
};

}  // namespace

TEST(AnnotationControlButtonTest, PaintsTheBackgroundOfEachState)
{
    struct Case {
        State state;
        QColor expected;  // transparent: no fill
    };
    const QColor none(Qt::transparent);
    const auto white = [](double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); };
    const auto blue = [](double alpha) { return QColor::fromRgbF(0.4f, 0.62f, 0.94f, float(alpha)); };
    // A disabled button ignores hovering: a labeled one drops from 0.11 to its resting 0.055, an
    // unlabeled one to no fill. Being down colours only the accent button, with the same 0.3 as
    // when it is selected.
    const Case cases[] = {
        {{}, none},
        {{.selected = true}, white(0.16)},
        {{.hovered = true}, white(0.11)},
        {{.hovered = true, .enabled = false}, none},
        {{.labeled = true}, white(0.055)},
        {{.labeled = true, .hovered = true, .enabled = false}, white(0.055)},
        {{.labeled = true, .enabled = false}, white(0.055)},
        {{.labeled = true, .hovered = true}, white(0.11)},
        {{.down = true}, none},
        {{.accent = true}, none},
        {{.accent = true, .selected = true}, blue(0.3)},
        {{.accent = true, .down = true}, blue(0.3)},
        {{.accent = true, .hovered = true}, blue(0.16)},
        {{.accent = true, .hovered = true, .enabled = false}, none},
    };
    for (const Case& c : cases) {
        // The label text is what makes a button labeled; an empty string leaves it plain.
        std::unique_ptr<AnnotationControlButton> button(AnnotationControlButton::make(
            [] {}, c.state.labeled ? "14" : "", "test", std::nullopt, "tip", c.state.accent));
        button->setSelected(c.state.selected);
        button->setHovered(c.state.hovered);
        button->setEnabled(c.state.enabled);
        button->setDown(c.state.down);
        const QColor color = button->backgroundColor();
        // Where no fill is expected only the alpha counts, because the colour channels of a
        // transparent fill are never seen.
        EXPECT_EQ(color.alpha() == 0, c.expected.alpha() == 0)
            << c.state.accent << c.state.labeled << c.state.selected << c.state.hovered << c.state.enabled;
        if (c.expected.alpha() != 0) {
            EXPECT_EQ(color.rgba64(), c.expected.rgba64());
        }
    }
}

TEST(AnnotationControlButtonTest, MakesButtonsThatOnlyTheirOwnersSelect)
{
    int calls = 0;
    std::unique_ptr<AnnotationControlButton> button(AnnotationControlButton::make(
        [&] { ++calls; }, "", "annotation.tool.pen", QString("pencil.tip"), "画笔", false));
    EXPECT_EQ(button->objectName(), "annotation.tool.pen");
    EXPECT_EQ(button->size(), QSize(30, 32));
    EXPECT_EQ(button->toolTip(), "画笔");
    EXPECT_EQ(button->accessibleName(), "画笔");
    // Reachable with Tab; a click never takes Qt's focus.
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_FALSE(button->isLabeled());

    button->show();
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(button->isSelected());
    EXPECT_FALSE(button->isChecked());
    button->setSelected(true);
    // A checkable Qt button normally flips when clicked. Here the callback runs, but the checked
    // state must stay as the owner set it.
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(button->isChecked()) << "a click never toggles the selection";

    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->alphaValue(), 0.32);
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls, 2);
    button->setEnabled(true);
    EXPECT_DOUBLE_EQ(button->alphaValue(), 1.0);

    // A name without a symbol clears the icon the button had instead of keeping the old one.
    button->setSymbol("no.such.symbol");
    EXPECT_TRUE(button->icon().isNull());
}

TEST(AnnotationControlButtonTest, ACallbackMayReleaseItsButton)
{
    AnnotationControlButton* button = nullptr;
    bool ran = false;
    auto owner = std::make_unique<QWidget>();
    button = AnnotationControlButton::make(
        [&] {
            ran = true;
            // Deferred, so the click can finish on a living button; deleting the owner here would
            // destroy the button in the middle of its own signal.
            owner->deleteLater();
        },
        "", "capture.pin", QString("pin"), "pin", false, owner.get());
    owner->show();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(ran);
    // The pending deletion now owns the widget. Without this release the unique pointer would
    // delete it a second time.
    owner.release();
    // Carries out the deferred deletion now; the button is a child of the owner and goes with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A screen reader presses a button through its accessible interface: that must run the button's
// action, and its checked state must show the selection without a press changing it.
TEST(AnnotationControlButtonTest, PressingThroughTheAccessibilityTreeClicksTheButton)
{
    int calls = 0;
    std::unique_ptr<AnnotationControlButton> button(
        AnnotationControlButton::make([&] { ++calls; }, "", "capture.copy", QString("doc.on.doc"), "复制图片", false));
    button->show();
    // The interface belongs to Qt's accessibility cache, so the test does not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "复制图片");
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    // Press is the only action, with no toggle, although the state below reports the button as
    // checkable: a screen reader can see the selection but not change it.
    ASSERT_EQ(actions->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});

    button->setSelected(true);
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_TRUE(accessible->state().checked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(button->isSelected()) << "a press never changes the selection";

    button->setEnabled(false);
    EXPECT_TRUE(actions->actionNames().isEmpty());
    // Pressed even though the action is no longer listed, to show that the button itself refuses
    // it.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls, 1) << "a disabled button does nothing";
}

namespace {

// The button alone, over nothing.
QImage painted(QWidget* button)
{
    QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Drawing the children alone leaves out the window background, so pixels the button does not
    // paint stay transparent and their alpha can be measured.
    button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

// The ring the keyboard's control shows is drawn over every kind of button, dimmed or not.
TEST(AnnotationControlButtonTest, DrawsTheFocusRingOnlyWhileItHasIt)
{
    std::unique_ptr<AnnotationControlButton> plain(
        AnnotationControlButton::make([] {}, "", "plain", std::nullopt, "tip", false));
    std::unique_ptr<AnnotationControlButton> labeled(
        AnnotationControlButton::make([] {}, "14", "labeled", std::nullopt, "tip", false));
    // Dims this button strongly: its ring must still pass the alpha limit of 200 below, so the
    // ring cannot fade with the button.
    labeled->setAlphaValue(0.22);
    for (AnnotationControlButton* button : {plain.get(), labeled.get()}) {
        const QImage without = painted(button);
        button->setFocusRing(true);
        const QImage with = painted(button);
        // The left edge, halfway down: bare without the ring, the ring's colour with it.
        const QPoint edge(1, button->height() / 2);
        EXPECT_LT(qAlpha(without.pixel(edge)), 100) << button->objectName().toStdString();
        EXPECT_GT(qAlpha(with.pixel(edge)), 200) << button->objectName().toStdString();
        // Asks only for more blue than red, so the exact shade of the ring may change.
        EXPECT_GT(qBlue(with.pixel(edge)), qRed(with.pixel(edge))) << button->objectName().toStdString();
        button->setFocusRing(false);
        // Compares the whole image, so removing the ring must leave no pixel changed.
        EXPECT_EQ(painted(button), without) << button->objectName().toStdString();
    }
}
