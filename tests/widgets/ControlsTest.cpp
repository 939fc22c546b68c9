/*
 * Tests several small widgets and the helpers around them: the process modes and their titles, the
 * action button, the copy and select-all keys of a text view, and the floating panel. The key
 * tests share a fixture that holds a window with a text view and a line edit, and they read
 * results back from the application clipboard. That clipboard is global, so the fixture gives it a
 * known text before each test.
 */
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "capture-core/ProcessMode.h"
#include "widgets/ActionButton.h"
#include "widgets/FloatingPanel.h"
#include "widgets/PanelSelectableTextView.h"
#include "widgets/TextViewKeyEquivalent.h"
#include "platform/WindowLevel.h"

// The titles are matched exactly: "AI解释" fails for want of the space, and "OCR" fails because the
// title of that mode is "提取文字". A text that matches none gives no mode rather than a default one.
TEST(ProcessModeTest, MakesModesOnlyFromTheThreeTitles)
{
    EXPECT_EQ(ProcessModes::fromRawValue("AI 解释"), ProcessMode::explain);
    EXPECT_EQ(ProcessModes::rawValue(ProcessMode::ocr), "提取文字");
    EXPECT_EQ(ProcessModes::fromRawValue("提取文字"), ProcessMode::ocr);
    EXPECT_EQ(ProcessModes::fromRawValue("翻译"), ProcessMode::translate);
    for (const char* other : {"OCR", "ocr", "", "AI解释"})
        EXPECT_EQ(ProcessModes::fromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(ProcessModes::caseName(ProcessMode::translate), "translate");
}

TEST(ActionButtonTest, SizesAndLabelsItself)
{
    int calls = 0;
    ActionButton iconOnly("", QStringLiteral("doc.on.doc"), std::nullopt, [&] { ++calls; });
    // An empty title leaves only the icon, and the minimum width still holds.
    EXPECT_GE(iconOnly.width(), ActionButton::kMinimumWidthPoints);
    EXPECT_EQ(iconOnly.height(), ActionButton::kHeightPoints);

    ActionButton titled("一个相当长的按钮标题", std::nullopt, std::nullopt, [&] { ++calls; });
    // The full title is repeated as tooltip and accessible name, so it can be read however much of
    // it the button has room to show.
    EXPECT_EQ(titled.toolTip(), "一个相当长的按钮标题");
    EXPECT_EQ(titled.accessibleName(), "一个相当长的按钮标题");
    EXPECT_EQ(titled.height(), ActionButton::kHeightPoints);
    titled.click();
    EXPECT_EQ(calls, 1);
}

class TextViewKeyEquivalentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        auto* layout = new QVBoxLayout(&window);
        // Both fields get the window as parent through the layout, so the window deletes them.
        view = new PanelSelectableTextView;
        view->setPlainText("hello world");
        other = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(other);
        window.show();
        view->setFocus();
        // A marker text: if it is still there after a key press, nothing was copied.
        QApplication::clipboard()->setText("before");
    }

    // Calls the handler directly and returns whether it consumed the key. The event is never
    // delivered to a widget, so the view's own shortcuts cannot do the work in its place.
    bool press(int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return handleTextViewKeyEquivalent(&event, &window, QApplication::clipboard());
    }

    QWidget window;
    PanelSelectableTextView* view = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(TextViewKeyEquivalentTest, HandlesCopyAndSelectAllWithExactlyCtrl)
{
    // Ctrl+C with nothing selected is consumed and leaves the clipboard alone.
    EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");

    EXPECT_TRUE(press(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(view->textCursor().hasSelection());
    // The keypad flag is ignored when modifiers are compared, unlike Shift or Alt below.
    EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier | Qt::KeypadModifier));
    EXPECT_EQ(QApplication::clipboard()->text(), "hello world");

    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    // One extra modifier, no modifier, and a Ctrl key other than C and A: all are refused and left
    // for others to handle.
    const Case refused[] = {
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_A, Qt::ControlModifier | Qt::AltModifier},
        {Qt::Key_C, Qt::NoModifier},
        {Qt::Key_X, Qt::ControlModifier},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(press(c.key, c.modifiers)) << c.key;
}

TEST_F(TextViewKeyEquivalentTest, RefusesWhenTheFocusIsNoSelectableTextView)
{
    other->setFocus();
    EXPECT_FALSE(press(Qt::Key_A, Qt::ControlModifier));
    view->setFocus();
    // The view still has the focus here, but its text can no longer be selected, and that alone
    // makes the handler refuse.
    view->setTextInteractionFlags(Qt::NoTextInteraction);
    EXPECT_FALSE(press(Qt::Key_A, Qt::ControlModifier));
}

TEST_F(TextViewKeyEquivalentTest, CopiesRichTextWithItsFormatting)
{
    view->setHtml("plain <b>bold</b>");
    EXPECT_TRUE(press(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "plain bold");
    EXPECT_TRUE(data->hasHtml());
    // Bold may be written as a style or as a tag, and either one proves that the formatting was
    // kept.
    EXPECT_TRUE(data->html().contains("font-weight") || data->html().contains("<b>")) << data->html().toStdString();

    // A view that does not accept rich text must put no HTML on the clipboard, only the text.
    view->setAcceptRichText(false);
    view->setPlainText("only text");
    EXPECT_TRUE(press(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier));
    EXPECT_EQ(QApplication::clipboard()->text(), "only text");
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());
}

TEST(FloatingPanelTest, FloatsAtThePanelLevelWithoutTakingActivation)
{
    FloatingPanel panel("panel", QSize(200, 80));
    EXPECT_EQ(panel.size(), QSize(200, 80));
    EXPECT_EQ(panel.windowTitle(), "panel");
    EXPECT_EQ(WindowLevel::level(&panel), WindowLevel::kCapturePanel);
    // The panel may still take the keyboard, although showing it does not activate it.
    EXPECT_TRUE(panel.canBecomeKey());
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(panel.testAttribute(Qt::WA_DeleteOnClose));
    panel.orderFront();
    EXPECT_TRUE(panel.isVisible());
}
