/*
 * Drives a real CaptureSession together with its CaptureToolbar, through button clicks, direct
 * session calls and key presses sent to the overlay. The fixture starts a session over one 400 by
 * 300 display; a test then usually drags out a selection, acts, and checks both what the session
 * holds and how the buttons are marked, dimmed, enabled or focused. The preferences object
 * outlives the sessions of a test, so a remembered variant carries over from one capture to the
 * next. The fixture's toolbar pointer is usable only between startSession() and endSession().
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session/CaptureSession.h"
#include "capture/toolbar/AnnotationControlButton.h"
#include "capture/toolbar/AnnotationOptionsView.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/CaptureImageBridge.h"
#include "platform/ScreenCoordinates.h"
#include "shell/LocalizedText.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The image takes its size from the frame, with fractions cut off, so for whole sizes one pixel
// covers one unit of the frame.
CaptureCore::DisplaySnapshot snapshot(const Rect& frame)
{
    QImage image(int(frame.width()), int(frame.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160));
    return CaptureCore::DisplaySnapshot(CaptureImageBridge::toCaptureImage(image), frame, 1);
}

// Left to right on the bar. The keyboard tests use the same list as the order of the Tab walk.
const QStringList kMainRow = {"annotation.tool.rectangle", "annotation.tool.arrow", "annotation.tool.pen",
    "annotation.tool.text", "annotation.tool.mosaic", "annotation.undo", "annotation.redo", "capture.pin",
    "capture.save", "capture.copy", "capture.ocr", "capture.translate", "capture.explain"};

// Follows the tool's name in the drawing tools' tooltips. The text tool has a wording of its own.
const QString kHint = QStringLiteral("点击绘制 · 再次点击收起 · V 调整选区");

// A started capture session over one small display, with its toolbar.
class CaptureToolbarTest : public ::testing::Test {
protected:
    // Runs also after a test stopped at an ASSERT. A test that already called endSession() loses
    // nothing, as a second call finds no session.
    void TearDown() override { endSession(); }

    void startSession()
    {
        std::vector<CaptureCore::DisplaySnapshot> snapshots;
        snapshots.push_back(snapshot(Rect(0, 0, 400, 300)));
        session = std::make_unique<CaptureSession>(
            std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
        session->start();
        toolbar = session->toolbar();
        // An ASSERT in a helper leaves only the helper. The calling test goes on, with the failure
        // recorded.
        ASSERT_NE(toolbar, nullptr);
    }

    void endSession()
    {
        // The session may have ended by itself already, as after a pin or a copy; finish(false) is
        // called then too.
        if (session)
            session->finish(false);
        session.reset();
        // Cleared along with the session, so no later step can follow a pointer to a toolbar that
        // went with it.
        toolbar = nullptr;
    }

    // Drags out a 360 by 260 selection from (20, 20). The margin of 20 leaves room to move it with
    // a key, and the points drawn at in these tests lie inside it. The toolbar comes on screen
    // only once there is a selection.
    void select()
    {
        session->selectionMouseDown({20, 20});
        session->selectionMouseDragged({380, 280});
        session->selectionMouseUp();
    }

    // The std::nullopt passed to beginAnnotationDrag() starts a new annotation; passing an
    // existing one would pick that one up instead. The tool is selected only if it is not the
    // current one.
    void draw(AnnotationTool tool, Point from, Point to)
    {
        if (session->annotationTool() != tool)
            session->selectTool(tool);
        session->beginAnnotationDrag(std::nullopt, from);
        session->continueAnnotationDrag(to, false);
        session->endAnnotationDrag();
    }

    // Uses EXPECT because ASSERT cannot return from a function with a result. For an unknown
    // identifier the failure is recorded and the caller still gets null, so callers that go on to
    // use the button rely on the name being right.
    AnnotationControlButton* button(const QString& identifier) const
    {
        AnnotationControlButton* found = toolbar->mainButton(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }

    // Triggers the button directly. Tests that want the mouse press and release handled as well
    // use QTest::mouseClick.
    void click(const QString& identifier) const { button(identifier)->click(); }

    // Looks the button up among the options view's children by object name, so it finds choices of
    // the current row. Fetch it again after a change of tool instead of keeping the pointer,
    // because the row is rebuilt.
    AnnotationControlButton* option(const QString& identifier) const
    {
        auto* found = toolbar->options()->findChild<AnnotationControlButton*>(identifier);
        EXPECT_NE(found, nullptr) << identifier.toStdString();
        return found;
    }

    // Covers the main row only, in its order: tools, actions and processing modes alike. Marks in
    // the options row are read through option().
    QStringList selectedMainButtons() const
    {
        QStringList names;
        for (AnnotationControlButton* b : toolbar->allMainButtons()) {
            if (b->isSelected())
                names << b->objectName();
        }
        return names;
    }

    // Declared before the session so that it is destroyed after it. endSession() leaves it alone,
    // which is how a second session in the same test sees what the first one stored.
    AnnotationPreferences preferences;
    std::unique_ptr<CaptureSession> session;
    CaptureToolbar* toolbar = nullptr;
};

}  // namespace

TEST_F(CaptureToolbarTest, BuildsTheRowOfThirteenButtons)
{
    startSession();
    EXPECT_FALSE(toolbar->canBecomeKey());
    EXPECT_TRUE(toolbar->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(toolbar->windowTitle(), localizedText("截图工具条"));

    QStringList names;
    for (AnnotationControlButton* b : toolbar->allMainButtons())
        names << b->objectName();
    EXPECT_EQ(names.join(' ').toStdString(), kMainRow.join(' ').toStdString());
    // Buttons are 30 wide with 2 between them, so x normally grows by 32. Between groups the gap
    // is 14: 135 + 30 + 14 = 179, 211 + 30 + 14 = 255 and 319 + 30 + 14 = 363. The last button
    // ends at 427 + 30 = 457, and a margin of 7 gives the natural width of 464.
    const int expectedX[] = {7, 39, 71, 103, 135, 179, 211, 255, 287, 319, 363, 395, 427};
    for (size_t i = 0; i < toolbar->allMainButtons().size(); ++i) {
        AnnotationControlButton* b = toolbar->allMainButtons()[i];
        // Mapped to the bar because a button's own position is relative to its direct parent,
        // which need not be the bar.
        EXPECT_EQ(QRect(b->mapTo(toolbar->bar(), QPoint(0, 0)), b->size()), QRect(expectedX[i], 2, 30, 32))
            << b->objectName().toStdString();
        EXPECT_EQ(b->toolTip(), b->accessibleName());
        EXPECT_EQ(b->isAccent(), b->objectName() == "capture.explain");
        EXPECT_FALSE(b->isLabeled());
    }

    // No tool: nothing selected, no options row.
    EXPECT_EQ(toolbar->naturalSize(), QSize(464, 36));
    EXPECT_TRUE(selectedMainButtons().isEmpty());
    EXPECT_TRUE(toolbar->options()->isHidden());
    EXPECT_TRUE(toolbar->optionsDivider()->isHidden());
    // Both keep their places while hidden. The options row lies right below the 36 high main row.
    // The divider takes that row's last pixel line, inset by 8 on both sides: 464 - 16 = 448.
    EXPECT_EQ(toolbar->options()->geometry(), QRect(0, 36, 464, 32));
    EXPECT_EQ(toolbar->optionsDivider()->geometry(), QRect(8, 35, 448, 1));

    // Tooltips name the keys as this desktop does, and the pin and explain ones the user's bindings.
    const ShortcutConfiguration shortcuts = ShortcutConfiguration::standard();
    struct Tip {
        const char* identifier;
        QString expected;
    };
    const Tip tips[] = {
        {"annotation.undo", localizedText("撤销标注 · Ctrl+Z")},
        {"annotation.redo", localizedText("重做标注 · Ctrl+Shift+Z")},
        {"capture.save", localizedText("保存图片 · Ctrl+S")},
        {"capture.copy", localizedText("复制图片 · Ctrl+C / 回车")},
        {"capture.pin", localizedText("固定到屏幕 · %@", {shortcuts.pin.displayText()})},
        {"capture.explain", localizedText("AI 解释 · %@", {shortcuts.explain.displayText()})},
        {"capture.ocr", localizedText("提取文字 · 本机识别")},
        {"capture.translate", localizedText("翻译")},
        {"annotation.tool.text", localizedText("文字 · 点击输入 · 再次点击收起")},
        {"annotation.tool.rectangle", localizedText("矩形") + " · " + localizedText(kHint)},
        {"annotation.tool.mosaic", localizedText("马赛克") + " · " + localizedText(kHint)},
    };
    // Compared as UTF-8 strings, so that a failure prints readable text.
    for (const Tip& tip : tips)
        EXPECT_EQ(button(tip.identifier)->toolTip().toStdString(), tip.expected.toStdString());
    // The expected pin tooltip above is built from displayText() itself, so the key is written out
    // once here to pin down that text as well.
    EXPECT_TRUE(button("capture.pin")->toolTip().endsWith("Ctrl+T"));
    EXPECT_EQ(button("annotation.tool.text")->symbolName(), "textformat");
}

TEST_F(CaptureToolbarTest, MarksTheGroupOfTheCurrentTool)
{
    startSession();
    select();
    for (AnnotationTool tool : AnnotationTools::allCases) {
        session->selectTool(tool);
        // groupKey() gives the tool that names the group's button, so ellipse is looked up under
        // annotation.tool.rectangle. Several tools share one button, and exactly one button may be
        // marked.
        const QString group = "annotation.tool." + AnnotationTools::caseName(AnnotationPreferences::groupKey(tool));
        EXPECT_EQ(selectedMainButtons(), QStringList {group}) << AnnotationTools::caseName(tool).toStdString();
        EXPECT_TRUE(button(group)->isChecked());
        EXPECT_EQ(toolbar->options()->displayedTool(), tool);
        EXPECT_FALSE(toolbar->options()->isHidden());
        EXPECT_FALSE(toolbar->optionsDivider()->isHidden());
        // Opening a tool doubles the height from 36 to 72 and leaves the width alone. The bar must
        // already have the new size when selectTool() returns, since no events are processed in
        // between.
        EXPECT_EQ(toolbar->naturalSize(), QSize(464, 72));
        EXPECT_EQ(toolbar->bar()->size(), QSize(464, 72));
    }
    session->selectTool(std::nullopt);
    EXPECT_TRUE(selectedMainButtons().isEmpty());
    EXPECT_TRUE(toolbar->options()->isHidden());
    EXPECT_EQ(toolbar->naturalSize(), QSize(464, 36));
}

// A group's button acts as a switch: it opens the group's remembered variant, closes the group if
// one of its tools is active, and changes over if another group's tool is active.
TEST_F(CaptureToolbarTest, AGroupClickOpensItsRememberedVariantAndASecondClosesIt)
{
    startSession();
    select();
    click("annotation.tool.pen");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::pen);
    EXPECT_EQ(toolbar->naturalSize().height(), 72);
    click("annotation.tool.pen");
    EXPECT_EQ(session->annotationTool(), std::nullopt);
    EXPECT_TRUE(toolbar->options()->isHidden());

    // Lines: pick the line variant in the options row; the group then closes and reopens on it.
    click("annotation.tool.arrow");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::arrow);
    // A choice in the options row also becomes the group's remembered variant. The main button
    // keeps its identifier, annotation.tool.arrow, but takes on the icon and the tooltip of the
    // line.
    option("annotation.variant.line")->click();
    EXPECT_EQ(session->annotationTool(), AnnotationTool::line);
    EXPECT_EQ(button("annotation.tool.arrow")->symbolName(), "line.diagonal");
    EXPECT_EQ(button("annotation.tool.arrow")->toolTip(), localizedText("直线") + " · " + localizedText(kHint));
    // The active tool is now line, which still belongs to this group, so the click closes it. The
    // next click reopens line and not arrow, which shows that the memory survives closing.
    click("annotation.tool.arrow");
    EXPECT_EQ(session->annotationTool(), std::nullopt);
    click("annotation.tool.arrow");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::line);

    // Another group's click switches groups rather than closing.
    click("annotation.tool.text");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::text);
    EXPECT_EQ(button("annotation.tool.text")->symbolName(), "textformat");
}

// The variant is chosen through the session and not by a click, so this also shows that
// remembering does not depend on the toolbar's own click handling.
TEST_F(CaptureToolbarTest, CarriesTheLastVariantOverToTheNextCapture)
{
    startSession();
    select();
    session->selectTool(AnnotationTool::ellipse);
    endSession();

    startSession();
    // Read before any selection or click, so the new toolbar must have taken the variant from the
    // preferences when it was set up.
    EXPECT_EQ(toolbar->lastShape(), AnnotationTool::ellipse);
    EXPECT_EQ(button("annotation.tool.rectangle")->symbolName(), "circle");
    select();
    click("annotation.tool.rectangle");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::ellipse);
}

TEST_F(CaptureToolbarTest, EnablesUndoAndRedoFromTheHistory)
{
    startSession();
    select();
    // These two pointers are used throughout the test. Main-row buttons stay the same objects
    // while their state changes, unlike those of the options row.
    AnnotationControlButton* undo = button("annotation.undo");
    AnnotationControlButton* redo = button("annotation.redo");
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    // 0.32 is the opacity of a disabled button and 1.0 that of an enabled one.
    EXPECT_DOUBLE_EQ(undo->alphaValue(), 0.32);

    draw(AnnotationTool::rectangle, {50, 50}, {150, 120});
    ASSERT_EQ(session->annotationDocument().annotations().size(), 1);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_DOUBLE_EQ(undo->alphaValue(), 1.0);
    EXPECT_FALSE(redo->isEnabled());

    // Undoing the only annotation empties the history on one side and fills it on the other, so
    // the two buttons must trade states. The redo below trades them back.
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_TRUE(session->annotationDocument().annotations().isEmpty());
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());

    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(session->annotationDocument().annotations().size(), 1);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
}

TEST_F(CaptureToolbarTest, ShowsTheSelectedAnnotationInTheOptionsRow)
{
    startSession();
    select();
    session->selectTool(AnnotationTool::arrow);
    session->setAnnotationColor(AnnotationColor::green);
    session->setAnnotationWidth(8);
    draw(AnnotationTool::arrow, {60, 60}, {200, 200});
    ASSERT_EQ(session->annotationDocument().annotations().size(), 1);
    // A copy, so it stays valid whatever later happens to the document's list.
    const CaptureAnnotation arrow = session->annotationDocument().annotations().first();

    // The tool and the colour now differ from the arrow's. If the row still shows arrow and green,
    // it reads the selected annotation and not the current tool's style.
    session->selectTool(AnnotationTool::rectangle);
    session->setAnnotationColor(AnnotationColor::yellow);
    // Beginning a drag on an existing annotation selects it. The checks run while that drag is
    // still open, and endAnnotationDrag() closes it at the end of the test.
    session->beginAnnotationDrag(arrow, {100, 100});
    ASSERT_EQ(session->selectedAnnotationID(), arrow.id);

    // The row shows the arrow's variants and style; the shapes group stays marked.
    EXPECT_EQ(toolbar->options()->displayedTool(), AnnotationTool::arrow);
    EXPECT_TRUE(option("annotation.variant.arrow")->isSelected());
    EXPECT_TRUE(option("annotation.color.green")->isSelected());
    EXPECT_TRUE(option("annotation.width.8")->isSelected());
    EXPECT_EQ(selectedMainButtons(), QStringList {"annotation.tool.rectangle"});
    session->endAnnotationDrag();
}

TEST_F(CaptureToolbarTest, ShowsTheTypingStyleWhileATextIsEdited)
{
    startSession();
    select();
    CaptureAnnotation text;
    text.tool = AnnotationTool::text;
    text.text = QStringLiteral("hi");
    text.points = {Point {60, 60}};
    text.bounds = Rect(60, 60, 40, 24);
    text.style = AnnotationStyle {AnnotationColor::red, 3, 18};
    // This first round only puts the red, 18 point text into the document. Opening the same text
    // again then gives an edit whose style can differ from what is stored.
    session->beginTextEditing(text);
    session->finishTextEditing(text, text.id);
    ASSERT_EQ(session->annotationDocument().annotations().size(), 1);

    session->beginTextEditing(text);
    session->setAnnotationColor(AnnotationColor::blue);
    session->setAnnotationFontSize(24);
    // The stored text is still red while the edit is open. The blue and the 24 expected in the row
    // can therefore come only from the style being typed with, not from the document.
    ASSERT_EQ(session->annotationDocument().annotations().first().style.color, AnnotationColor::red);
    EXPECT_EQ(toolbar->options()->displayedTool(), AnnotationTool::text);
    EXPECT_TRUE(option("annotation.color.blue")->isSelected());
    EXPECT_FALSE(option("annotation.color.red")->isSelected());
    EXPECT_TRUE(option("annotation.fontSize.24")->isSelected());
    // Closes the edit left open above before the session is torn down.
    session->endAllTextEditing();
}

TEST_F(CaptureToolbarTest, OptionsRowClicksRestyleThroughTheSession)
{
    startSession();
    select();
    struct Case {
        AnnotationTool tool;
        const char* identifier;
        // Tells whether the session's current style has taken the clicked value. Only the one
        // field is looked at, so cases may build on the style left by earlier ones.
        std::function<bool(const AnnotationStyle&)> applied;
    };
    const Case cases[] = {
        {AnnotationTool::pen, "annotation.color.blue", [](auto& s) { return s.color == AnnotationColor::blue; }},
        {AnnotationTool::pen, "annotation.width.8", [](auto& s) { return s.width == 8; }},
        {AnnotationTool::rectangle, "annotation.color.black",
            [](auto& s) { return s.color == AnnotationColor::black; }},
        {AnnotationTool::text, "annotation.fontSize.24", [](auto& s) { return s.fontSize == 24; }},
        {AnnotationTool::mosaic, "annotation.width.22", [](auto& s) { return s.width == 22; }},
    };
    for (const Case& c : cases) {
        session->selectTool(c.tool);
        AnnotationControlButton* b = option(c.identifier);
        ASSERT_NE(b, nullptr);
        // The choice must start unmarked, or its mark after the click would prove nothing. Values
        // for a new case should therefore differ from what the tool has at that point.
        EXPECT_FALSE(b->isSelected()) << c.identifier;
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_TRUE(c.applied(session->annotationStyle())) << c.identifier;
        EXPECT_TRUE(option(c.identifier)->isSelected()) << c.identifier;
    }

    // Redact offers no block sizes, so the change of variant must also remove the width buttons
    // that mosaic had.
    session->selectTool(AnnotationTool::mosaic);
    QTest::mouseClick(option("annotation.variant.redact"), Qt::LeftButton);
    EXPECT_EQ(session->annotationTool(), AnnotationTool::redact);
    EXPECT_TRUE(toolbar->options()->widthButtons().empty());
}

// No button offers such values, so the closures are called directly, as a second line behind the
// fixed choices of the row.
TEST_F(CaptureToolbarTest, KeepsUnusableSizesFromTheSession)
{
    startSession();
    select();
    session->selectTool(AnnotationTool::text);
    const AnnotationStyle before = session->annotationStyle();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A plain "greater than zero" test would turn away zero, negatives and NaN but let positive
    // infinity through, so both kinds are tried.
    for (double value : {0.0, -3.0, nan, infinity, -infinity}) {
        toolbar->options()->onWidth(value);
        toolbar->options()->onFontSize(value);
        EXPECT_EQ(session->annotationStyle(), before) << value;
    }
}

TEST_F(CaptureToolbarTest, ResultButtonsHandTheCaptureToTheSession)
{
    // Explain hands the image on and marks its mode.
    startSession();
    select();
    int explains = 0;
    // The handler runs inside the click, so the count can be checked right after it without
    // waiting.
    session->onExplain = [&](const QImage& image, const Rect& rect) {
        ++explains;
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(rect, session->selection().rect());
    };
    QTest::mouseClick(button("capture.explain"), Qt::LeftButton);
    EXPECT_EQ(explains, 1);
    EXPECT_EQ(selectedMainButtons(), QStringList {"capture.explain"});

    // Asked for while Explain is still the marked mode, so this also covers going from one mode to
    // another within a capture.
    QTest::mouseClick(button("capture.ocr"), Qt::LeftButton);
    EXPECT_EQ(session->mode(), ProcessMode::ocr);
    endSession();

    // Pin and copy end the capture.
    startSession();
    select();
    int pins = 0;
    // As with Explain, the handler has run by the time the click returns, and so has the end of
    // the session.
    session->onPin = [&](const QImage& image, const Rect&, const QImage&) {
        ++pins;
        EXPECT_FALSE(image.isNull());
    };
    QTest::mouseClick(button("capture.pin"), Qt::LeftButton);
    EXPECT_EQ(pins, 1);
    EXPECT_TRUE(session->ended());
    endSession();

    startSession();
    select();
    // Emptied first, so that a PNG found at the end can only come from this copy and not from an
    // earlier one.
    QApplication::clipboard()->clear();
    QTest::mouseClick(button("capture.copy"), Qt::LeftButton);
    // The picture is made off the UI thread; the capture ends once the clipboard holds it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->ended(); }, TestSupport::kPatientWaitMs));
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat("image/png"));
}

TEST_F(CaptureToolbarTest, HighlightsOneProcessingModeAtATime)
{
    startSession();
    struct Case {
        std::optional<ProcessMode> mode;
        QStringList selected;
    };
    const Case cases[] = {
        {ProcessMode::translate, {"capture.translate"}},
        {ProcessMode::explain, {"capture.explain"}},
        {ProcessMode::ocr, {"capture.ocr"}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // Called directly, so no processing is started. The calls run on one toolbar without a
        // reset, so a case also shows that the previous mark is gone; std::nullopt clears the last
        // one.
        toolbar->highlightMode(c.mode);
        EXPECT_EQ(selectedMainButtons(), c.selected);
    }
    EXPECT_EQ(toolbar->modeButtons().size(), 3u);
}

TEST_F(CaptureToolbarTest, DimsEverythingButTheGuidedButton)
{
    startSession();
    select();
    session->selectTool(AnnotationTool::pen);
    toolbar->setGuidedTarget(QStringLiteral("capture.explain"));
    // Guidance overrides the disabled look. The history is empty, so undo and redo are disabled,
    // yet they must stand at 0.22 like the rest and not at 0.32.
    for (AnnotationControlButton* b : toolbar->allMainButtons())
        EXPECT_DOUBLE_EQ(b->alphaValue(), b->objectName() == "capture.explain" ? 1.0 : 0.22)
            << b->objectName().toStdString();
    EXPECT_DOUBLE_EQ(toolbar->options()->alphaValue(), 0.22);
    // Dimmed buttons still take clicks.
    click("annotation.tool.pen");
    // Pen was the active tool, so a working click on its group closes it.
    EXPECT_EQ(session->annotationTool(), std::nullopt);

    // With the guidance gone, buttons return to the opacity of their own state: undo is disabled
    // and goes back to 0.32, copy to 1.0.
    toolbar->setGuidedTarget(std::nullopt);
    EXPECT_DOUBLE_EQ(button("annotation.undo")->alphaValue(), 0.32);
    EXPECT_DOUBLE_EQ(button("capture.copy")->alphaValue(), 1.0);
    EXPECT_DOUBLE_EQ(toolbar->options()->alphaValue(), 1.0);
}

TEST_F(CaptureToolbarTest, TheGuidedShapesButtonAlwaysGivesTheRectangle)
{
    // Set before the session starts, so the toolbar comes up with the ellipse remembered and the
    // guidance has something to override.
    preferences.setVariant(AnnotationTool::ellipse);
    startSession();
    select();
    EXPECT_EQ(button("annotation.tool.rectangle")->symbolName(), "circle");
    toolbar->setGuidedTarget(QStringLiteral("annotation.tool.rectangle"));
    // The icon changes as soon as the guidance starts, so the button shows what the next click
    // will give.
    EXPECT_EQ(button("annotation.tool.rectangle")->symbolName(), "rectangle");
    click("annotation.tool.rectangle");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::rectangle);
    click("annotation.tool.rectangle");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::rectangle) << "the guided click never closes the group";

    toolbar->setGuidedTarget(QStringLiteral("annotation.tool.arrow"));
    // Here the other variant is stored after the guidance began. The arrow must still win, so the
    // override applies at the time of the click and is not just a value copied when guidance was
    // set.
    preferences.setVariant(AnnotationTool::line);
    click("annotation.tool.arrow");
    EXPECT_EQ(session->annotationTool(), AnnotationTool::arrow);
    EXPECT_EQ(button("annotation.tool.arrow")->symbolName(), "arrow.up.right");
}

TEST_F(CaptureToolbarTest, DoesNothingOnceItsSessionIsGone)
{
    std::vector<CaptureCore::DisplaySnapshot> snapshots;
    snapshots.push_back(snapshot(Rect(0, 0, 400, 300)));
    // Built by hand and not through startSession(), because the session has to be destroyed while
    // a toolbar that refers to it lives on.
    auto lone = std::make_unique<CaptureSession>(
        std::move(snapshots), preferences, CaptureIntent::capture, ShortcutConfiguration::standard());
    // A separate toolbar on the stack, so its lifetime is not tied to the session's. The fixture's
    // own session and toolbar stay null in this test.
    CaptureToolbar own(lone.get());
    lone.reset();
    // The session is gone by now, so the toolbar has to notice that before it forwards anything.
    // Passing means getting through these calls without touching it; the size at the end shows
    // that no options row was opened.
    for (AnnotationControlButton* b : own.allMainButtons())
        b->click();
    own.refresh();
    own.updateShortcutTooltips();
    own.options()->onSelectTool(AnnotationTool::pen);
    own.options()->onColor(AnnotationColor::blue);
    own.options()->onWidth(5);
    own.options()->onFontSize(18);
    EXPECT_EQ(own.naturalSize(), QSize(464, 36));
}

TEST_F(CaptureToolbarTest, RevealsButtonsByScrollingANarrowPanel)
{
    startSession();
    EXPECT_EQ(toolbar->revealButton("capture.explain"), std::nullopt) << "hidden panel";
    select();
    // 200 wide against a natural width of 464, so the row cannot fit and has to scroll. This
    // replaces the geometry the session chose.
    toolbar->setGeometry(QRect(40, 60, 200, 36));
    toolbar->show();
    // Lets the resize and show events through, so the scroll range is up to date before it is
    // read.
    QApplication::processEvents();
    EXPECT_EQ(toolbar->revealButton("capture.nothing"), std::nullopt);

    // The row's own thin scroller shows only while there is something to scroll.
    auto* overlayScroller = toolbar->findChild<QScrollBar*>("capture.toolbar.scroller");
    ASSERT_NE(overlayScroller, nullptr);
    EXPECT_TRUE(overlayScroller->isVisible());

    // This is the scroll area's own bar, which holds the position and the range. The thin scroller
    // above is a separate widget. Starting from 0 puts the explain button, the last in the row,
    // out of view.
    QScrollBar* scroller = toolbar->scroll()->horizontalScrollBar();
    scroller->setValue(0);
    const std::optional<Rect> frame = toolbar->revealButton("capture.explain");
    ASSERT_TRUE(frame.has_value());
    EXPECT_GT(scroller->value(), 0);
    // Taken after the scrolling, so it is where the button stands now. revealButton() answers in
    // model coordinates, so the global Qt rectangle is converted before the two are compared; 30
    // by 32 is the size of a main-row button.
    const QRect global(toolbar->mainButton("capture.explain")->mapToGlobal(QPoint(0, 0)), QSize(30, 32));
    EXPECT_EQ(*frame, ScreenCoordinates::current().toModel(QRectF(global)));
    EXPECT_GE(global.left(), toolbar->geometry().left());
    EXPECT_LE(global.right(), toolbar->geometry().right());

    const std::optional<Rect> first = toolbar->revealButton("annotation.tool.rectangle");
    ASSERT_TRUE(first.has_value());
    // Scrolling also works backwards: the first button lies at the far left, so the position has
    // to leave the right end. 40 and 240 are the panel's edges from the geometry set above.
    EXPECT_LT(scroller->value(), scroller->maximum());
    EXPECT_GE(first->minX(), 40);
    EXPECT_LE(first->maxX(), 40 + 200);

    // At its natural width the row fits completely, so the range shrinks to 0 and the thin
    // scroller has nothing left to show.
    toolbar->resize(toolbar->naturalSize());
    QApplication::processEvents();
    EXPECT_FALSE(overlayScroller->isVisible());
    EXPECT_EQ(scroller->maximum(), 0);
}

// The toolbar never becomes the active window, and Qt shows tooltips only for the active
// window unless the window asks for them.
TEST_F(CaptureToolbarTest, ShowsATooltipOnHoverWhileAnotherWindowIsActive)
{
    startSession();
    select();
    ASSERT_TRUE(toolbar->isVisible());
    // Another window takes the activation, so a tooltip that appears cannot be due to the toolbar
    // being active.
    QWidget other;
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    // Activation goes through the window system and arrives later, so it is waited for before the
    // hover begins.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, TestSupport::kPatientWaitMs));
    ASSERT_FALSE(toolbar->isActiveWindow());

    AnnotationControlButton* copy = button("capture.copy");
    // Removes a tooltip that may still be showing, which would satisfy the wait below too early.
    QToolTip::hideText();
    // Two positions one pixel apart, so that a real movement inside the button arrives even if the
    // pointer was already at its centre.
    QTest::mouseMove(copy, copy->rect().center());
    QTest::mouseMove(copy, copy->rect().center() + QPoint(1, 0));
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(QToolTip::text(), copy->toolTip());
    QToolTip::hideText();
}

// Tab walks the toolbar from the overlay, which keeps the keyboard: the enabled main-row
// buttons, then the options row; Space and Return press the control reached; every other key
// of the capture keeps its meaning.
TEST_F(CaptureToolbarTest, TabWalksTheToolbarAndSpaceOrReturnPressesTheControlReached)
{
    startSession();
    QWidget* overlay = session->overlays().first().data();
    ASSERT_NE(overlay, nullptr);
    // Presses the key until the focus leaves the toolbar and returns the identifiers reached on
    // the way. The limit of 60 keeps a walk that never leaves from hanging the test. It is well
    // above the longest walk, 13 main buttons and 11 options.
    const auto walk = [&](Qt::Key key) {
        QStringList reached;
        for (int step = 0; step < 60; ++step) {
            // Qt reports Shift+Tab as Key_Backtab with Shift still held, so the modifier is sent
            // as well.
            QTest::keyClick(overlay, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            if (!toolbar->keyboardFocusID())
                break;
            reached << *toolbar->keyboardFocusID();
        }
        return reached;
    };
    // Looks through both rows, so a ring left behind on an earlier control is found along with the
    // current one.
    const auto ringed = [&] {
        QStringList names;
        for (auto* b : toolbar->findChildren<AnnotationControlButton*>()) {
            if (b->hasFocusRing())
                names << b->objectName();
        }
        return names;
    };
    // Presses Tab until the control has the focus, and not at all if it has it already. It then
    // checks that this control alone wears the ring.
    const auto tabTo = [&](const QString& identifier) {
        for (int step = 0; step < 60 && toolbar->keyboardFocusID() != identifier; ++step)
            QTest::keyClick(overlay, Qt::Key_Tab);
        // Leaves only the lambda on failure, not the test.
        ASSERT_EQ(toolbar->keyboardFocusID(), identifier);
        EXPECT_EQ(ringed(), QStringList {identifier});
    };

    // Every control is focusable for assistive technology.
    for (AnnotationControlButton* b : toolbar->allMainButtons())
        EXPECT_NE(b->focusPolicy(), Qt::NoFocus) << b->objectName().toStdString();

    // No selection, no toolbar to walk.
    QTest::keyClick(overlay, Qt::Key_Tab);
    EXPECT_FALSE(toolbar->keyboardFocusID());

    select();
    ASSERT_TRUE(toolbar->isVisible());
    // Nothing to undo or redo yet: those two are skipped. After the last the keyboard is back
    // on the selection.
    QStringList enabledRow = kMainRow;
    // With undo and redo gone, 11 of the 13 identifiers remain in the expected walk.
    enabledRow.removeAll("annotation.undo");
    enabledRow.removeAll("annotation.redo");
    EXPECT_EQ(walk(Qt::Key_Tab), enabledRow);
    EXPECT_TRUE(ringed().isEmpty());
    // The forward walk ended off the toolbar, so Shift+Tab enters it again from the far end and
    // must meet the same buttons in reverse.
    QStringList backwards = enabledRow;
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(walk(Qt::Key_Backtab), backwards);

    // Space on the shapes group opens its tool and the options row, which joins the walk.
    tabTo("annotation.tool.rectangle");
    QTest::keyClick(overlay, Qt::Key_Space);
    EXPECT_EQ(session->annotationTool(), AnnotationTool::rectangle);
    EXPECT_FALSE(session->ended());
    EXPECT_EQ(toolbar->keyboardFocusID(), "annotation.tool.rectangle");
    // The walk starts on the shapes button, which therefore does not appear in rest itself.
    const QStringList rest = walk(Qt::Key_Tab);
    ASSERT_FALSE(rest.isEmpty());
    EXPECT_EQ(rest.last(), "annotation.width.8");
    for (const char* name : {"capture.explain", "annotation.variant.rectangle", "annotation.variant.ellipse",
             "annotation.color.red", "annotation.color.black", "annotation.width.3"})
        EXPECT_TRUE(rest.contains(name)) << name;
    // The options row comes after the whole main row, whose last button is Explain.
    EXPECT_LT(rest.indexOf("capture.explain"), rest.indexOf("annotation.variant.rectangle"));

    // Return on a colour picks it instead of copying the capture.
    tabTo("annotation.color.blue");
    QTest::keyClick(overlay, Qt::Key_Return);
    EXPECT_EQ(session->annotationStyle().color, AnnotationColor::blue);
    EXPECT_FALSE(session->ended());

    // Return on a variant rebuilds the row; the ring stays on that variant.
    tabTo("annotation.variant.ellipse");
    QTest::keyClick(overlay, Qt::Key_Return);
    EXPECT_EQ(session->annotationTool(), AnnotationTool::ellipse);
    // Compared by identifier, because the button that was pressed belonged to the row that the
    // change of variant replaced. The focus has to be found again on its successor.
    EXPECT_EQ(toolbar->keyboardFocusID(), "annotation.variant.ellipse");
    EXPECT_EQ(ringed(), QStringList {"annotation.variant.ellipse"});

    // The capture's own keys still work while a control has the ring: an arrow moves the
    // selection and Esc closes the tool, taking the options row and its ring with it.
    const Rect before = session->selection().rect();
    QTest::keyClick(overlay, Qt::Key_Right);
    // The selection starts at 20 with free space on its right, so one press moves it by exactly
    // one, to 21.
    EXPECT_EQ(session->selection().rect().minX(), before.minX() + 1);
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(session->annotationTool());
    EXPECT_FALSE(session->ended());
    EXPECT_FALSE(toolbar->keyboardFocusID());
    EXPECT_TRUE(ringed().isEmpty());

    // Space on a processing mode runs it.
    tabTo("capture.ocr");
    QTest::keyClick(overlay, Qt::Key_Space);
    EXPECT_EQ(session->mode(), ProcessMode::ocr);
}

// From the keyboard alone every tool can be chosen: Tab to its group's button, Space, and, for
// a variant the group does not open with, Tab on to the variant in the options row and Space.
TEST_F(CaptureToolbarTest, TabAndSpaceChooseEveryTool)
{
    startSession();
    QWidget* overlay = session->overlays().first().data();
    ASSERT_NE(overlay, nullptr);
    select();
    // Same walk as in the test above, but it returns the outcome, so that the ASSERT in the loop
    // stops the test itself.
    const auto tabTo = [&](const QString& identifier) {
        for (int step = 0; step < 60 && toolbar->keyboardFocusID() != identifier; ++step)
            QTest::keyClick(overlay, Qt::Key_Tab);
        return toolbar->keyboardFocusID() == identifier;
    };
    for (AnnotationTool tool : AnnotationTools::allCases) {
        const std::string name = AnnotationTools::caseName(tool).toStdString();
        SCOPED_TRACE(name);
        ASSERT_TRUE(tabTo("annotation.tool." + AnnotationTools::caseName(AnnotationPreferences::groupKey(tool))));
        QTest::keyClick(overlay, Qt::Key_Space);
        ASSERT_TRUE(session->annotationTool());
        // The group's button opens the variant it remembers, which may not be the wanted one. For
        // line, the button can open arrow, and Tab then goes on to annotation.variant.line. Text
        // has no variants, so it always comes up directly.
        if (*session->annotationTool() != tool) {
            ASSERT_TRUE(tabTo("annotation.variant." + AnnotationTools::caseName(tool)));
            QTest::keyClick(overlay, Qt::Key_Space);
        }
        EXPECT_EQ(session->annotationTool(), tool);
        EXPECT_FALSE(session->ended());
        // Esc closes the tool and takes the keyboard back to the selection.
        QTest::keyClick(overlay, Qt::Key_Escape);
        // The tool has to be closed before the next round. If the following tool shares the group,
        // Space on a button whose tool is still open would close it instead of opening it.
        EXPECT_FALSE(session->annotationTool());
    }
}

// Screen readers read the tools and each choice of the options row as radio buttons, checked
// while chosen, in groups named for what they choose; the actions stay push buttons.
TEST_F(CaptureToolbarTest, ToolsAndChoicesAreRadioButtonsInNamedGroups)
{
    startSession();
    select();
    // Opens the options row, so that variants, colours and widths exist to be queried.
    session->selectTool(AnnotationTool::rectangle);

    const auto interfaceOf = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); };
    // Reads the name from the accessible parent. A parent that is not a grouping gives an empty
    // string, which is the answer expected for the action buttons.
    const auto groupName = [&](QWidget* widget) {
        QAccessibleInterface* group = interfaceOf(widget)->parent();
        return group && group->role() == QAccessible::Grouping ? group->text(QAccessible::Name) : QString();
    };
    struct Case {
        const char* identifier;
        bool mainRow;
        const char* group;
        bool checked;
    };
    const Case cases[] = {
        {"annotation.tool.rectangle", true, "标注工具", true},
        {"annotation.tool.pen", true, "标注工具", false},
        {"annotation.variant.ellipse", false, "样式", false},
        {"annotation.color.red", false, "颜色", true},
        {"annotation.color.blue", false, "颜色", false},
        {"annotation.width.5", false, "线宽", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The two rows need different lookups: button() knows only the main row and option() only
        // the options row, and either records a failure for a name it cannot find.
        AnnotationControlButton* choice = c.mainRow ? button(c.identifier) : option(c.identifier);
        ASSERT_NE(choice, nullptr);
        QAccessibleInterface* interface = interfaceOf(choice);
        EXPECT_EQ(interface->role(), QAccessible::RadioButton);
        EXPECT_TRUE(interface->state().checkable);
        // The state flags are one-bit integer fields, so the flag is turned into a bool before it
        // is compared with one.
        EXPECT_EQ(bool(interface->state().checked), c.checked);
        EXPECT_EQ(groupName(choice), localizedText(QString::fromUtf8(c.group)));
    }
    for (const char* action : {"annotation.undo", "capture.copy", "capture.explain"}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(interfaceOf(button(action))->role(), QAccessible::Button);
        // Actions stand in no named group, so a screen reader does not announce them as one choice
        // among several.
        EXPECT_EQ(groupName(button(action)), QString());
    }
}
