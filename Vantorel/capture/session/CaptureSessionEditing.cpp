// Annotation editing of a capture session: the annotation editor's drags, styles and text
// editing, with what the session adds around them (the tour's limits, dropping outdated
// results, redrawing, counting, and the overlays' text editors).
#include "capture/session/CaptureSession.h"

#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "shell/UserFacingError.h"

// Puts the session's rules around the annotation editor, which holds the document, the drag and
// the style. Calls that may change an annotation drop the shown explanation and cancel the running
// processing, since both come from the older picture. Drags and texts end in
// annotationEditFinished(), while style changes pass through annotationStyleChanged() to
// annotationsDidChange(). The editor is handed the selection's rectangle as the limit for drags
// and styles.
QList<CaptureAnnotation> CaptureSession::displayedAnnotations() const
{
    return m_editor.displayedAnnotations();
}

// ---- Drags ----------------------------------------------------------------------------------

void CaptureSession::beginAnnotationDrag(const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point)
{
    // Without a tour every drag may start; during a tour only its annotation step lets one
    // through.
    if ((m_tourInteraction && m_tourInteraction->kind != CaptureTourInteraction::Kind::annotation) || m_ended)
        return;
    if (!m_selection.isValid() || !m_selection.rect().contains(point))
        return;
    // Both go before the editor decides, so a press it turns down has still dropped them.
    dismissExplanation();
    cancelProcessing();
    if (!m_editor.beginDrag(hit, point, m_selection.rect()))
        return;
    redrawOverlays();
    refreshToolbar();
}

void CaptureSession::continueAnnotationDrag(CaptureCore::Point point, bool constrained)
{
    if (m_editor.continueDrag(point, constrained, m_selection.rect()))
        redrawOverlays();
}

void CaptureSession::endAnnotationDrag()
{
    // noDrag makes a stray release harmless: nothing is counted, dropped or redrawn.
    const AnnotationEditor::DragEnd end = m_editor.endDrag();
    if (end == AnnotationEditor::DragEnd::noDrag)
        return;
    countAnnotation();
    annotationEditFinished();
    // Only a new annotation is reported to the tour; other ended drags are not. The tool is
    // optional, so it is checked before it is read.
    if (end == AnnotationEditor::DragEnd::added && m_editor.tool())
        sendTourEvent(CaptureTourEvent::annotationCommitted(*m_editor.tool()));
}

// ---- Styles ---------------------------------------------------------------------------------

void CaptureSession::setAnnotationColor(AnnotationColor color)
{
    if (!m_ended)
        annotationStyleChanged(m_editor.setColor(color, m_selection.rect()));
}

void CaptureSession::setAnnotationWidth(double width)
{
    if (!m_ended)
        annotationStyleChanged(m_editor.setWidth(width, m_selection.rect()));
}

void CaptureSession::setAnnotationFontSize(double fontSize)
{
    // A larger size can push a text past the selection, which is why the rectangle goes along and
    // the answer can be refused.
    if (!m_ended)
        annotationStyleChanged(m_editor.setFontSize(fontSize, m_selection.rect()));
}

void CaptureSession::annotationStyleChanged(AnnotationEditor::StyleChange change)
{
    if (change == AnnotationEditor::StyleChange::refused) {
        // Everything stays as it was; the options row goes back to the old style.
        cancelProcessing();
        refreshToolbar();
        showError(UserFacingError::localized(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
        return;
    }

    const bool editingText = m_editor.editingTextID().has_value();
    if (editingText) {
        // The document is left alone: the editor's result carries the style when it closes.
        for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays)) {
            // An overlay may be gone or have no editor open. Layout comes last, because it has to
            // measure the text in its new style.
            OverlayView* view = overlayView(overlay);
            if (!view || !view->textEditor())
                continue;
            view->setEditingAnnotationStyle(m_editor.style());
            view->applyTextStyle(m_editor.style());
            view->layoutTextEditor();
        }
    }

    // An open text counts as a change even if the document is untouched, so an explanation goes. A
    // colour picked with nothing selected or edited passes false and leaves it standing.
    annotationsDidChange(editingText || change == AnnotationEditor::StyleChange::annotationChanged);
}

void CaptureSession::annotationsDidChange(bool changed)
{
    if (m_ended)
        return;
    if (changed) {
        dismissExplanation();
        cancelProcessing();
    } else if (m_mode != ProcessMode::explain) {
        // An explanation survives a mere tool or style choice.
        cancelProcessing();
    }
    refreshToolbar();
    redrawOverlays();
    layoutToolbar();
}

// ---- Text editing ---------------------------------------------------------------------------

void CaptureSession::beginTextEditing(const CaptureAnnotation& annotation)
{
    if (m_ended)
        return;
    dismissExplanation();
    cancelProcessing();
    m_editor.beginTextEditing(annotation);
    refreshToolbar();
    redrawOverlays();
    layoutToolbar();
}

// An empty result is allowed. countAnnotation() looks at the document afterwards, so a text given
// up in an empty document counts nothing.
void CaptureSession::finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id)
{
    m_editor.finishTextEditing(result, id);
    countAnnotation();
    annotationEditFinished();
}

// False means an editor is still open, for instance because its text does not fit. Callers must
// then stop before they change the tool, the history or the selection.
bool CaptureSession::endAllTextEditing()
{
    finishTextEditingInOverlays(true);
    return !m_editor.editingTextID();
}
