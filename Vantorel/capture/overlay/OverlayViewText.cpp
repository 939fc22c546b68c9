// The inline text editor of OverlayView: opening it over a text annotation, restyling and
// sizing it as the user types, and committing or cancelling it.
#include "capture/overlay/OverlayView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include "capture/annotations/AnnotationRenderer.h"
#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session-interface/CaptureSessionControls.h"
#include "shell/LocalizedText.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// A new text box starts at the click but no closer than this to the right edge of the area.
constexpr double kNewTextLeastWidthPoints = 80;
constexpr double kNewTextMostWidthPoints = 420;
// Half a point of slack before a text counts as not fitting.
constexpr double kOverflowSlackPoints = 0.5;
constexpr double kEditorBorderAlpha = 0.65;

const QColor kOverflowColor(255, 149, 0);

// The font annotation text is drawn in: the system font at the size in points.
QFont textFont(double fontSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Rounding NaN or infinity to an integer has no defined result, so such a size becomes 1.
    const double size = std::isfinite(fontSize) ? fontSize : 1;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return font;
}

double lineHeight(const QFont& font)
{
    const QFontMetricsF metrics(font);
    // Rounded up so that a line never gets less room than its font asks for: 12.2 + 3.1 + 0.4
    // gives 16.
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}

QString overflowMessage()
{
    return localizedText(QStringLiteral("文字超出选区，请减小字号或减少文字。"));
}

QColor normalBorderColor()
{
    QColor color = OverlayView::accentColor();
    color.setAlphaF(kEditorBorderAlpha);
    return color;
}

}  // namespace

// With an existing annotation the editor opens over it and the point is ignored; without one, a
// new text annotation is made at the point, in global coordinates.
void OverlayView::beginTextEditing(const std::optional<CaptureAnnotation>& existing, Point point)
{
    if (!m_session)
        return;
    const QPointer<OverlayView> self(this);
    // Ending other edits runs code that may delete this view or drop its session, so the guard is
    // tested before any member is read again. The selection is read only afterwards.
    if (!m_session->endAllTextEditing() || !self || !m_session)
        return;
    const CaptureCore::Selection& selection = m_session->selection();
    if (!selection.isValid())
        return;
    const Rect selectionRect = selection.rect().standardized();
    const Rect area = selectionRect.intersection(m_snapshot.frame());
    if (area.isNull() || area.isEmpty())
        return;

    const AnnotationStyle style = existing ? existing->style : m_session->annotationStyle();
    const double line = lineHeight(textFont(style.fontSize));

    double x0 = 0;
    double w = 0;
    if (!existing) {
        const double px = std::max(area.minX(), point.x);
        // In an area from x 100 to 500, a click at 150 gives a box starting there, 350 wide; a
        // click at 480 is moved back to 420, leaving 80. An area narrower than 80 is used from its
        // left edge.
        x0 = std::min(std::max(area.minX(), area.maxX() - std::min(area.width(), kNewTextLeastWidthPoints)), px);
        w = std::min(area.maxX() - x0, kNewTextMostWidthPoints);
    } else {
        x0 = existing->bounds.standardized().minX();
        w = existing->bounds.width();
    }
    // Written as a negation so that NaN is turned away too.
    if (!(w > 0))
        return;

    // y grows upward, so the top is maxY. A new text has its first line centred on the click: with
    // a line of 16, a click at y 300 gives a top of 308. In an area starting at 100, a click at
    // 102 is raised to 116 so that the line fits.
    const double top = existing
        ? existing->bounds.standardized().maxY()
        : std::min(area.maxY(), std::max(area.minY() + std::min(area.height(), line), point.y + line / 2));
    m_textTop = top;
    // An existing text may use the full height of the selection, even past this display; a new one
    // is kept to the part shown here.
    const Rect vertical = existing ? selectionRect : area;
    m_textLayoutArea = Rect(x0, vertical.minY(), w, vertical.height());

    CaptureAnnotation annotation;
    if (existing) {
        annotation = *existing;
    } else {
        annotation.id = QUuid::createUuid();
        annotation.tool = AnnotationTool::text;
        // The anchor point is the lower left corner of the box, the same corner layoutTextEditor
        // writes back.
        annotation.points = {Point {x0, top - line}};
        annotation.text = QString();
        annotation.bounds = Rect(x0, top - line, w, line);
    }
    annotation.style = style;

    auto* editor = new AnnotationTextEditor(this);
    editor->setGeometry(widgetRect(annotation.bounds).toAlignedRect());
    editor->setBorderColor(normalBorderColor());
    editor->setPlainText(annotation.text);
    editor->onFinish = [weak = QPointer<OverlayView>(this)](bool commit) {
        if (weak)
            weak->finishTextEditing(commit);
    };
    // These members must be set before the styling and layout calls below, which return without
    // doing anything when the editor is missing.
    m_textEditor = editor;
    m_editingAnnotation = annotation;
    m_originalTextAnnotation = existing;
    editor->show();

    applyTextStyle(style);
    layoutTextEditor();
    // Connected only after the first text, style and layout are in place, so that none of them
    // counts as typing. Clearing the undo stacks then keeps the first undo from removing the
    // initial text.
    connect(editor, &QTextEdit::textChanged, this, &OverlayView::textDidChange);
    editor->document()->clearUndoRedoStacks();

    m_session->beginTextEditing(*m_editingAnnotation);
    // The session may close this editor or delete the view during the call; going on would then
    // use a dead pointer.
    if (!self || m_textEditor != editor)
        return;

    makeWindowKey();
    editor->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = editor->textCursor();
    // The character count includes the final paragraph separator: "abc" counts 4, and the end of
    // the text is position 3.
    cursor.setPosition(static_cast<int>(editor->document()->characterCount() - 1));
    editor->setTextCursor(cursor);
}

void OverlayView::applyTextStyle(const AnnotationStyle& style)
{
    // The style is left alone while the editor has marked text; the next text change or the commit
    // applies it.
    if (!m_textEditor || m_textEditor->hasMarkedText())
        return;
    // Font and colour go on the whole document as its defaults: the text is plain and carries
    // no formats of its own, so a restyle never becomes a step of the typing history.
    const QFont font = textFont(style.fontSize);
    m_textEditor->setFont(font);
    m_textEditor->document()->setDefaultFont(font);
    QPalette colors = m_textEditor->palette();
    colors.setColor(QPalette::Text, AnnotationColors::platformColor(style.color));
    colors.setColor(QPalette::Base, Qt::transparent);
    m_textEditor->setPalette(colors);
}

void OverlayView::layoutTextEditor()
{
    // The flag stops a nested call, such as one from textDidChange, while the editor is being
    // resized.
    if (m_layingOutText || !m_textEditor || !m_editingAnnotation)
        return;
    m_layingOutText = true;

    const Rect a = m_textLayoutArea;
    m_textEditor->setLineWrapColumnOrWidth(std::max(1, static_cast<int>(std::lround(a.width()))));

    const AnnotationStyle style = m_editingAnnotation->style;
    const QString text = m_textEditor->toPlainText();
    const CaptureCore::Size measured = AnnotationRenderer::textSize(text, style.color, style.fontSize, a.width());

    // A text opened but not altered keeps its stored bounds and points exactly, so merely looking
    // at it cannot shift it, and it never counts as overflowing.
    std::optional<CaptureAnnotation> unchanged;
    if (m_originalTextAnnotation && m_originalTextAnnotation->text == text && m_originalTextAnnotation->style == style)
        unchanged = m_originalTextAnnotation;

    m_hasTextOverflow = !unchanged
        && (measured.height > a.height() + kOverflowSlackPoints || measured.width > a.width() + kOverflowSlackPoints);

    Rect box;
    if (unchanged) {
        box = unchanged->bounds;
    } else {
        const double h = std::min(a.height(), measured.height);
        // The top stays where it was and the box grows downward until it meets the bottom of the
        // area, then it is pushed up. In an area from 100 to 600 with the top at 130, a height of
        // 48 gives a box from 100 to 148.
        const double top = std::min(a.maxY(), std::max(a.minY() + h, m_textTop));
        box = Rect(a.minX(), top - h, a.width(), h);
    }

    m_textEditor->setGeometry(widgetRect(box).toAlignedRect());
    m_textEditor->setVerticalScrollBarPolicy(m_hasTextOverflow ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_textEditor->setToolTip(m_hasTextOverflow ? overflowMessage() : QString());
    m_textEditor->setBorderColor(m_hasTextOverflow ? kOverflowColor : normalBorderColor());
    if (m_hasTextOverflow)
        m_textEditor->ensureCursorVisible();

    // Only the geometry is kept up to date while typing; the text is copied from the editor when
    // the edit is committed.
    m_editingAnnotation->bounds = box;
    m_editingAnnotation->points = unchanged ? unchanged->points : QList<Point> {Point {box.minX(), box.minY()}};
    m_layingOutText = false;
}

void OverlayView::finishTextEditing(bool commit)
{
    if (!m_textEditor || !m_editingAnnotation)
        return;
    // Kept because the member is cleared below, while the session still needs the id at the end.
    const CaptureAnnotation copy = *m_editingAnnotation;
    std::optional<CaptureAnnotation> result;
    if (commit) {
        // The order matters: applyTextStyle does nothing while there is marked text, and the
        // overflow flag is only current after a fresh layout.
        if (m_textEditor->hasMarkedText())
            m_textEditor->unmarkText();
        applyTextStyle(copy.style);
        layoutTextEditor();
        // A text that does not fit refuses the commit and leaves the editor open with its state
        // intact. Cancelling skips this check.
        if (m_hasTextOverflow) {
            QApplication::beep();
            return;
        }
        CaptureAnnotation finished = m_editingAnnotation ? *m_editingAnnotation : copy;
        finished.text = m_textEditor->toPlainText();
        result = finished;
    }

    AnnotationTextEditor* editor = m_textEditor;
    const bool editorHadFocus = editor->hasFocus();
    // State is cleared before the focus moves and the session is called, so a second call arriving
    // from either returns at the first test.
    m_textEditor = nullptr;
    m_editingAnnotation.reset();
    m_originalTextAnnotation.reset();
    m_hasTextOverflow = false;
    editor->onFinish = nullptr;
    disconnect(editor, nullptr, this, nullptr);
    if (editorHadFocus)
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    // The editor may be the one calling (its Return or Escape key).
    editor->deleteLater();
    if (auto* overlay = qobject_cast<OverlayWindow*>(window()); overlay && overlay->isActiveWindow())
        overlay->setKeyboardGrabbed(true);

    const QPointer<OverlayView> self(this);
    // An empty result tells the session that the edit was cancelled. The call may delete this
    // view, hence the guard before the repaint.
    if (m_session)
        m_session->finishTextEditing(result, copy.id);
    if (self)
        setNeedsDisplay();
}

// Only stores the style. The editor itself changes when applyTextStyle and layoutTextEditor run.
void OverlayView::setEditingAnnotationStyle(const AnnotationStyle& style)
{
    if (m_editingAnnotation)
        m_editingAnnotation->style = style;
}

void OverlayView::textDidChange()
{
    if (m_editingAnnotation)
        applyTextStyle(m_editingAnnotation->style);
    layoutTextEditor();
}
