// The inline text editor of the capture overlays: where a new text box opens, commit and
// cancel, the refusal of text that does not fit, its own typing history and its style.
#include <cmath>

#include <QApplication>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "shell/LocalizedText.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

const QString kOverflowMessage = localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。"));

// A new selection, whatever was selected before.
void select(CaptureSession& session, const Rect& rect)
{
    session.selection().reset();
    session.selectionMouseDown({rect.minX(), rect.minY()});
    session.selectionMouseDragged({rect.maxX(), rect.maxY()});
    session.selectionMouseUp();
}

QList<CaptureAnnotation> annotations(const OverlayFixture& fixture)
{
    return fixture.session->annotationDocument().annotations();
}

// Opens a new text with the text tool at `point` and returns its editor.
AnnotationTextEditor* openNewText(OverlayFixture& fixture, Point point)
{
    fixture.session->selectTool(AnnotationTool::text);
    fixture.press(point);
    fixture.release(point);
    return fixture.editor();
}

void type(AnnotationTextEditor* editor, const QString& text)
{
    QTest::keyClicks(editor, text);
}

void key(AnnotationTextEditor* editor, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(editor, key, modifiers);
}

// Types `lines` lines of "line" separated by Shift+Return.
void typeLines(AnnotationTextEditor* editor, int lines)
{
    for (int i = 0; i < lines; ++i) {
        if (i > 0)
            key(editor, Qt::Key_Return, Qt::ShiftModifier);
        type(editor, QStringLiteral("line"));
    }
}

}  // namespace

TEST(AnnotationTextEditorTest, PlacesANewTextBoxAtTheClick)
{
    struct Case {
        const char* name;
        Rect selection;
        Point click;
        double minX;
        double width;
    };
    const Case cases[] = {
        {"in the middle of a wide selection: 420 points", Rect(10, 20, 580, 260), {150, 150}, 150, 420},
        {"near the right edge: 80 points before it", Rect(10, 20, 580, 260), {570, 150}, 510, 80},
        {"a selection narrower than 80 points: its left edge", Rect(500, 50, 60, 200), {540, 100}, 500, 60},
        {"only this display's part counts", Rect(550, 50, 200, 200), {580, 100}, 550, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayFixture fixture;
        select(*fixture.session, c.selection);
        AnnotationTextEditor* editor = openNewText(fixture, c.click);
        ASSERT_NE(editor, nullptr);
        const Rect box = fixture.view(0)->editingAnnotation()->bounds;
        EXPECT_EQ(box.minX(), c.minX);
        EXPECT_EQ(box.width(), c.width);
        // One empty line, centred on the click.
        EXPECT_NEAR(box.midY(), c.click.y, 1);
        EXPECT_FALSE(fixture.view(0)->hasTextOverflow());
        // The editor widget covers the box, in the overlay's own pixels.
        EXPECT_EQ(editor->geometry(), fixture.view(0)->widgetRect(box).toAlignedRect());
    }

    // At the selection's top edge the box's top is that edge; close to the bottom the first
    // line sits on the bottom edge.
    OverlayFixture fixture;
    select(*fixture.session, Rect(10, 20, 580, 260));
    ASSERT_NE(openNewText(fixture, {150, 279}), nullptr);
    EXPECT_EQ(fixture.view(0)->editingAnnotation()->bounds.maxY(), 280);
    key(fixture.editor(), Qt::Key_Escape);
    ASSERT_NE(openNewText(fixture, {150, 21}), nullptr);
    EXPECT_NEAR(fixture.view(0)->editingAnnotation()->bounds.minY(), 20, 1);
}

TEST(AnnotationTextEditorTest, ReturnCommitsAndEscapeCancels)
{
    OverlayFixture fixture;
    select(*fixture.session, Rect(10, 20, 580, 260));

    // Return on an empty new text closes it without adding anything.
    AnnotationTextEditor* editor = openNewText(fixture, {100, 200});
    ASSERT_NE(editor, nullptr);
    key(editor, Qt::Key_Return);
    EXPECT_EQ(fixture.editor(), nullptr);
    EXPECT_TRUE(annotations(fixture).isEmpty());

    // Typing and Return adds the text, where the editor showed it.
    editor = openNewText(fixture, {100, 200});
    ASSERT_NE(editor, nullptr);
    type(editor, QStringLiteral("Hello"));
    const Rect shown = fixture.view(0)->editingAnnotation()->bounds;
    key(editor, Qt::Key_Return);
    EXPECT_EQ(fixture.editor(), nullptr);
    ASSERT_EQ(annotations(fixture).size(), 1);
    const CaptureAnnotation hello = annotations(fixture).first();
    EXPECT_EQ(hello.tool, AnnotationTool::text);
    EXPECT_EQ(hello.text, QStringLiteral("Hello"));
    EXPECT_EQ(hello.bounds, shown);
    EXPECT_EQ(hello.points, QList<Point> {shown.origin});
    EXPECT_FALSE(fixture.session->editingTextID());
    EXPECT_TRUE(fixture.view(0)->hasFocus() || !fixture.view(0)->window()->isActiveWindow());

    // Shift+Return breaks the line; the box grows downward from its top.
    editor = openNewText(fixture, {300, 100});
    ASSERT_NE(editor, nullptr);
    type(editor, QStringLiteral("a"));
    const Rect oneLine = fixture.view(0)->editingAnnotation()->bounds;
    key(editor, Qt::Key_Return, Qt::ShiftModifier);
    type(editor, QStringLiteral("b"));
    const Rect twoLines = fixture.view(0)->editingAnnotation()->bounds;
    EXPECT_EQ(twoLines.maxY(), oneLine.maxY());
    EXPECT_GT(twoLines.height(), oneLine.height() * 1.5);
    key(editor, Qt::Key_Enter);
    ASSERT_EQ(annotations(fixture).size(), 2);
    EXPECT_EQ(annotations(fixture).last().text, QStringLiteral("a\nb"));

    // Escape on an existing text restores it unchanged.
    fixture.session->selectTool(std::nullopt);
    fixture.doubleClickPress({120, hello.bounds.midY()});
    fixture.release({120, hello.bounds.midY()});
    editor = fixture.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(fixture.session->editingTextID(), hello.id);
    type(editor, QStringLiteral(" world"));
    key(editor, Qt::Key_Escape);
    EXPECT_EQ(fixture.editor(), nullptr);
    EXPECT_EQ(annotations(fixture).first(), hello);

    // Emptying an existing text and committing removes it.
    fixture.session->selectTool(std::nullopt);
    fixture.doubleClickPress({120, hello.bounds.midY()});
    fixture.release({120, hello.bounds.midY()});
    editor = fixture.editor();
    ASSERT_NE(editor, nullptr);
    key(editor, Qt::Key_A, Qt::ControlModifier);
    type(editor, QStringLiteral("   "));
    key(editor, Qt::Key_Return);
    ASSERT_EQ(annotations(fixture).size(), 1);
    EXPECT_EQ(annotations(fixture).first().text, QStringLiteral("a\nb"));
}

TEST(AnnotationTextEditorTest, ClickingElsewhereCommitsTheText)
{
    OverlayFixture fixture;
    select(*fixture.session, Rect(10, 20, 580, 260));
    AnnotationTextEditor* editor = openNewText(fixture, {100, 200});
    ASSERT_NE(editor, nullptr);
    type(editor, QStringLiteral("Hi"));
    fixture.press({400, 100});
    fixture.release({400, 100});
    ASSERT_EQ(annotations(fixture).size(), 1);
    EXPECT_EQ(annotations(fixture).first().text, QStringLiteral("Hi"));
    // The press then opened the next text where it landed.
    ASSERT_NE(fixture.editor(), nullptr);
    EXPECT_NE(fixture.editor(), editor);
}

TEST(AnnotationTextEditorTest, RefusesTextThatDoesNotFit)
{
    OverlayFixture fixture;
    select(*fixture.session, Rect(100, 100, 300, 60));
    AnnotationTextEditor* editor = openNewText(fixture, {150, 150});
    ASSERT_NE(editor, nullptr);
    OverlayView* view = fixture.view(0);
    EXPECT_FALSE(view->hasTextOverflow());
    EXPECT_TRUE(editor->toolTip().isEmpty());

    typeLines(editor, 6);
    EXPECT_TRUE(view->hasTextOverflow());
    EXPECT_EQ(editor->toolTip(), kOverflowMessage);
    EXPECT_EQ(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_NE(editor->borderColor(), QColor(10, 132, 255, 166));
    // The box never leaves the selection.
    const Rect box = view->editingAnnotation()->bounds;
    EXPECT_TRUE(Rect(100, 100, 300, 60).contains(box));

    // Return keeps it open; so does a click anywhere on the overlays, which does nothing else.
    key(editor, Qt::Key_Return);
    EXPECT_EQ(fixture.editor(), editor);
    fixture.drag({30, 30}, {60, 60});
    EXPECT_EQ(fixture.editor(), editor);
    EXPECT_EQ(fixture.session->selection().rect(), Rect(100, 100, 300, 60));
    EXPECT_TRUE(annotations(fixture).isEmpty());

    // Deleting lines until it fits takes the warning away again.
    for (int i = 0; i < 20; ++i)
        key(editor, Qt::Key_Backspace);
    EXPECT_FALSE(view->hasTextOverflow());
    EXPECT_TRUE(editor->toolTip().isEmpty());
    typeLines(editor, 6);

    // Escape always closes it.
    key(editor, Qt::Key_Escape);
    EXPECT_EQ(fixture.editor(), nullptr);
    EXPECT_TRUE(annotations(fixture).isEmpty());

    // A selection lower than one line: even the empty new text does not fit, and only a
    // cancel (here the right button) closes it.
    select(*fixture.session, Rect(100, 100, 300, 8));
    editor = openNewText(fixture, {150, 104});
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(view->hasTextOverflow());
    key(editor, Qt::Key_Return);
    EXPECT_EQ(fixture.editor(), editor);
    fixture.press({150, 104}, Qt::RightButton);
    EXPECT_EQ(fixture.editor(), nullptr);
    EXPECT_TRUE(fixture.session->selection().isValid());
}

TEST(AnnotationTextEditorTest, ReopensATextThatNoLongerFitsUnchanged)
{
    OverlayFixture fixture;
    select(*fixture.session, Rect(10, 20, 580, 260));
    AnnotationTextEditor* editor = openNewText(fixture, {100, 250});
    ASSERT_NE(editor, nullptr);
    typeLines(editor, 4);
    key(editor, Qt::Key_Return);
    ASSERT_EQ(annotations(fixture).size(), 1);
    const CaptureAnnotation text = annotations(fixture).first();

    // The selection shrinks below the text's height, keeping its top.
    fixture.session->selection().set(Rect(10, text.bounds.maxY() - 30, 580, 30));
    fixture.session->selectTool(std::nullopt);
    const Point inside {text.bounds.midX(), text.bounds.maxY() - 5};
    fixture.doubleClickPress(inside);
    fixture.release(inside);
    editor = fixture.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(fixture.view(0)->hasTextOverflow());
    key(editor, Qt::Key_Return);
    EXPECT_EQ(fixture.editor(), nullptr);
    ASSERT_EQ(annotations(fixture).size(), 1);
    EXPECT_EQ(annotations(fixture).first(), text);

    // A new colour is a change: now it counts as not fitting.
    fixture.session->selectTool(std::nullopt);
    fixture.doubleClickPress(inside);
    fixture.release(inside);
    ASSERT_NE(fixture.editor(), nullptr);
    fixture.session->setAnnotationColor(AnnotationColor::blue);
    EXPECT_TRUE(fixture.view(0)->hasTextOverflow());
    key(fixture.editor(), Qt::Key_Escape);
    EXPECT_EQ(annotations(fixture).first(), text);
}

TEST(AnnotationTextEditorTest, UndoesTypingInsideTheEditorOnly)
{
    OverlayFixture fixture;
    CaptureSession& session = *fixture.session;
    select(session, Rect(10, 20, 580, 260));
    session.selectTool(AnnotationTool::rectangle);
    fixture.drag({300, 100}, {350, 150});
    ASSERT_EQ(annotations(fixture).size(), 1);

    AnnotationTextEditor* editor = openNewText(fixture, {100, 200});
    ASSERT_NE(editor, nullptr);
    type(editor, QStringLiteral("abc"));
    key(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_LT(editor->toPlainText().size(), 3);
    EXPECT_EQ(annotations(fixture).size(), 1);
    key(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc"));
    // Undo never goes back past the text the editor opened with.
    for (int i = 0; i < 5; ++i)
        key(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), QString());
    EXPECT_EQ(annotations(fixture).size(), 1);
    type(editor, QStringLiteral("x"));
    key(editor, Qt::Key_Return);
    EXPECT_EQ(annotations(fixture).size(), 2);
}

TEST(AnnotationTextEditorTest, TakesTheSessionStyleWhileEditing)
{
    OverlayFixture fixture;
    CaptureSession& session = *fixture.session;
    select(session, Rect(10, 20, 580, 260));
    AnnotationTextEditor* editor = openNewText(fixture, {100, 200});
    ASSERT_NE(editor, nullptr);
    type(editor, QStringLiteral("Big"));
    const double smallHeight = fixture.view(0)->editingAnnotation()->bounds.height();

    session.setAnnotationFontSize(36);
    session.setAnnotationColor(AnnotationColor::blue);
    EXPECT_EQ(editor->font().pixelSize(), 36);
    EXPECT_EQ(editor->palette().color(QPalette::Text), AnnotationColors::platformColor(AnnotationColor::blue));
    EXPECT_GT(fixture.view(0)->editingAnnotation()->bounds.height(), smallHeight * 1.5);

    key(editor, Qt::Key_Return);
    ASSERT_EQ(annotations(fixture).size(), 1);
    const CaptureAnnotation big = annotations(fixture).first();
    EXPECT_EQ(big.style.fontSize, 36);
    EXPECT_EQ(big.style.color, AnnotationColor::blue);
}

TEST(AnnotationTextEditorTest, LeavesReturnEscapeAndStyleToAnInputMethodComposition)
{
    OverlayFixture fixture;
    CaptureSession& session = *fixture.session;
    select(session, Rect(10, 20, 580, 260));
    AnnotationTextEditor* editor = openNewText(fixture, {100, 200});
    ASSERT_NE(editor, nullptr);
    const int fontSize = editor->font().pixelSize();

    // Return and Escape reaching the editor during a composition neither commit nor cancel.
    for (const Qt::Key composingKey : {Qt::Key_Return, Qt::Key_Escape}) {
        QInputMethodEvent composing(QStringLiteral("ni"), {});
        QApplication::sendEvent(editor, &composing);
        ASSERT_TRUE(editor->hasMarkedText());
        key(editor, composingKey);
        EXPECT_EQ(fixture.editor(), editor);
        EXPECT_TRUE(annotations(fixture).isEmpty());
    }
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(editor, &composing);

    // A style chosen meanwhile waits for the composition to end.
    session.setAnnotationFontSize(30);
    EXPECT_EQ(editor->font().pixelSize(), fontSize);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(editor, &committed);
    EXPECT_FALSE(editor->hasMarkedText());
    EXPECT_EQ(editor->font().pixelSize(), 30);

    // Committing the editor takes a composition still in progress as typed.
    QInputMethodEvent pending(QStringLiteral("hao"), {});
    QApplication::sendEvent(editor, &pending);
    fixture.press({400, 100});
    EXPECT_NE(fixture.editor(), editor);
    ASSERT_EQ(annotations(fixture).size(), 1);
    EXPECT_TRUE(annotations(fixture).first().text.endsWith(QStringLiteral("你hao")));
    EXPECT_EQ(annotations(fixture).first().style.fontSize, 30);
}
