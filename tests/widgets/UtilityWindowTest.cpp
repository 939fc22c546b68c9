/*
 * Checks when Ctrl+W closes a UtilityWindow and when the window watches for that key. TestWindow
 * adds a field to type in, counts close events and can refuse them, while its KeyCounter sees the
 * presses that get as far as the field. The tests show a window through showAndFocus, send a key
 * to the field, then look at the window's visibility and the two counts. Together these tell a key
 * that closed the window from one that was swallowed and one that passed through.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "widgets/UtilityWindow.h"

namespace {

// Counts the presses of other keys than modifiers that reach a widget.
class KeyCounter : public QObject {
public:
    int presses = 0;

protected:
    // Returns false on both paths, so the field still handles what is counted. Modifiers are left
    // out because QTest::keyClick with Ctrl also sends a press of the Ctrl key itself.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            ++presses;
        return false;
    }
};

class TestWindow : public UtilityWindow {
public:
    explicit TestWindow(Qt::WindowFlags flags = Qt::Tool)
        : UtilityWindow(nullptr, flags)
    {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
        field->installEventFilter(&keys);
        resize(240, 80);
    }

    bool refuseClose = false;
    int closeRequests = 0;
    QLineEdit* field = nullptr;
    // As a member it is destroyed before the base class deletes the field; Qt drops a destroyed
    // filter object by itself.
    KeyCounter keys;

protected:
    // A close event arrives accepted, so leaving it untouched lets the window close, and ignore()
    // keeps it open. The request is counted either way.
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        if (refuseClose)
            event->ignore();
    }
};

void showAndFocus(TestWindow& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, TestSupport::kPatientWaitMs));
    window.field->setFocus();
}

TEST(UtilityWindowTest, CtrlWClosesFromAnyWidgetAndTheWatchFollowsOpenAndClose)
{
    TestWindow window;
    EXPECT_FALSE(window.hasCloseCommandMonitor());
    int shortcutRuns = 0;
    QShortcut windowShortcut(
        QKeySequence("Ctrl+W"), &window, [&] { ++shortcutRuns; }, Qt::WindowShortcut);

    // The second round shows the same window again, so the watch has to start anew after a close.
    for (int round = 0; round < 2; ++round) {
        showAndFocus(window);
        EXPECT_TRUE(window.hasCloseCommandMonitor());
        // Hiding is not closing: the watch stays.
        window.hide();
        window.show();
        EXPECT_TRUE(window.hasCloseCommandMonitor());
        QTest::keyClick(window.field, Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(window.isVisible()) << round;
        EXPECT_FALSE(window.hasCloseCommandMonitor()) << round;
        EXPECT_EQ(window.keys.presses, 0);
    }
    EXPECT_EQ(window.closeRequests, 2);
    // The window took the key before any application shortcut could.
    EXPECT_EQ(shortcutRuns, 0);
}

TEST(UtilityWindowTest, OnlyCtrlAloneWithWIsTheCloseCommand)
{
    TestWindow window;
    showAndFocus(window);
    const Qt::KeyboardModifiers others[] = {
        Qt::ControlModifier | Qt::ShiftModifier,
        Qt::ControlModifier | Qt::AltModifier,
        Qt::ControlModifier | Qt::MetaModifier,
        Qt::NoModifier,
    };
    for (Qt::KeyboardModifiers modifiers : others)
        QTest::keyClick(window.field, Qt::Key_W, modifiers);
    QTest::keyClick(window.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(window.isVisible());
    // Four presses of W and one Ctrl+Q make 5, so none was swallowed on the way to the field.
    EXPECT_EQ(window.keys.presses, 5);

    // The keypad flag is not compared.
    QTest::keyClick(window.field, Qt::Key_W, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FALSE(window.isVisible());
}

TEST(UtilityWindowTest, CtrlWIsConsumedWithoutClosingWhenTheWindowCannotClose)
{
    TestWindow refusing;
    refusing.refuseClose = true;
    showAndFocus(refusing);
    QTest::keyClick(refusing.field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(refusing.closeRequests, 1);
    EXPECT_TRUE(refusing.isVisible());
    EXPECT_TRUE(refusing.hasCloseCommandMonitor());
    EXPECT_EQ(refusing.keys.presses, 0);

    // CustomizeWindowHint turns off the default hints, so a window that does not name the close
    // button hint has no such button.
    TestWindow noCloseButton(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    EXPECT_FALSE(noCloseButton.hasCloseButton());
    showAndFocus(noCloseButton);
    QTest::keyClick(noCloseButton.field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(noCloseButton.closeRequests, 0);
    EXPECT_TRUE(noCloseButton.isVisible());
    EXPECT_EQ(noCloseButton.keys.presses, 0);

    TestWindow withSheet;
    showAndFocus(withSheet);
    // Declared after its parent, so it is destroyed first and the parent never deletes an object
    // on the stack.
    QDialog sheet(&withSheet);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QTest::keyClick(withSheet.field, Qt::Key_W, Qt::ControlModifier);
    // The open sheet blocks its window: the key is swallowed without even a close event. Once the
    // sheet is hidden, the same press closes the window.
    EXPECT_EQ(withSheet.closeRequests, 0);
    EXPECT_TRUE(withSheet.isVisible());
    EXPECT_EQ(withSheet.keys.presses, 0);
    sheet.hide();
    QTest::keyClick(withSheet.field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(withSheet.isVisible());
}

TEST(UtilityWindowTest, EachWindowWatchesOnlyItsOwnKeys)
{
    TestWindow first;
    TestWindow second;
    showAndFocus(first);
    showAndFocus(second);
    QTest::keyClick(second.field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    EXPECT_EQ(first.closeRequests, 0);
}

}  // namespace

// Ctrl+W closes on any layout: on a Cyrillic or Greek one the key at W's place types another
// letter (X keycode 25 is W's key).
TEST(UtilityWindowTest, CtrlWClosesOnNonLatinLayoutsByTheKeysPosition)
{
    struct Case {
        const char* what;
        int key;
        quint32 scanCode;
        bool closes;
    };
    // A Latin letter counts by itself: W closes even from code 52, and Z does not from code 25. A
    // letter of another script counts by its place: Ц at 25 closes, Ф at 38 does not.
    const Case cases[] = {
        {"Cyrillic Ц", 0x0426, 25, true},
        {"Greek ς", 0x03A3, 25, true},
        {"Cyrillic Ф (A's key)", 0x0424, 38, false},
        {"Latin W anywhere", Qt::Key_W, 52, true},
        {"Latin Z at W's key (German)", Qt::Key_Z, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWindow window;
        showAndFocus(window);
        // Built by hand because QTest::keyClick takes no scan code.
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::ControlModifier, c.scanCode, 0, 0);
        QApplication::sendEvent(window.field, &press);
        EXPECT_EQ(!window.isVisible(), c.closes);
        EXPECT_EQ(window.closeRequests, c.closes ? 1 : 0);
    }
}
