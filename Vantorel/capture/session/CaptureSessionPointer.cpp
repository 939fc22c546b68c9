// Pointer input of a capture session: the selection drags, the right button, and the tool
// choices and history of the annotation editor as the tour allows them.
#include "capture/session/CaptureSession.h"

#include <QFileDialog>

#include "capture/toolbar/CaptureToolbar.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// Turns presses, drags and releases into a selection, and guards tool choices and history with the
// tour's current step. A press begins the selection, drags update it within the displays or the
// practice area, and the release ends it, counts it and may start the pending explanation.
// m_rejectedPracticeSelection links the three, so that a press refused by the tour makes the rest
// of its gesture do nothing. The right button takes back one layer at a time until the capture
// itself ends. Tool and history changes close open texts first.
constexpr double kPracticeMarginPoints = 14;

bool selectionAllowed(const std::optional<CaptureTourInteraction>& tour)
{
    return !tour || tour->kind == CaptureTourInteraction::Kind::selection;
}

bool annotationAllowed(const std::optional<CaptureTourInteraction>& tour)
{
    return !tour || tour->kind == CaptureTourInteraction::Kind::annotation;
}

}  // namespace

// No value means no practice limit, and callers fall back to displayBounds().
std::optional<CaptureCore::Rect> CaptureSession::practiceSelectionBounds() const
{
    if (!m_tourInteraction || m_tourInteraction->kind != CaptureTourInteraction::Kind::selection)
        return std::nullopt;
    if (!m_practiceSelectionTarget)
        return std::nullopt;
    const Rect& target = *m_practiceSelectionTarget;
    if (target.isNull() || target.isInfinite() || target.isEmpty())
        return std::nullopt;
    // The negative inset enlarges the target: 100 by 50 at (200, 300) becomes 128 by 78 at (186,
    // 286), then is cut to the displays. A target off the displays leaves nothing and so sets no
    // limit.
    const Rect bounds = target.insetBy(-kPracticeMarginPoints, -kPracticeMarginPoints).intersection(displayBounds());
    if (bounds.isNull() || bounds.isEmpty())
        return std::nullopt;
    return bounds;
}

void CaptureSession::countCapture()
{
    // Counts once per session. An invalid selection leaves the flag unset, so a later valid one
    // still counts.
    if (m_selection.isValid() && !m_countedCapture) {
        m_countedCapture = true;
        sendUsage(ProductUsageReporter::Counter::capture);
    }
}

void CaptureSession::countAnnotation()
{
    if (!m_countedAnnotation && !m_editor.document().annotations().isEmpty()) {
        m_countedAnnotation = true;
        sendUsage(ProductUsageReporter::Counter::annotation);
    }
}

// ---- Selection ----------------------------------------------------------------------------

void CaptureSession::selectionMouseDown(CaptureCore::Point point)
{
    if (!selectionAllowed(m_tourInteraction) || m_ended || isSaving() || m_isConfiguring)
        return;
    if (const std::optional<Rect> practice = practiceSelectionBounds(); practice && !practice->contains(point)) {
        m_rejectedPracticeSelection = true;
        m_selection.end();
        return;
    }
    m_rejectedPracticeSelection = false;
    // If a text stays open, the press ends here and the annotations are kept.
    if (!endAllTextEditing())
        return;
    m_editor.clearSelection();

    // A press outside the selection and its handles starts a new selection, which leaves the
    // old annotations and their history behind: undo brings them back with their selection,
    // so one stray click loses no work.
    bool onSelection = m_selection.rect().contains(point);
    // The negative margin widens each handle, so a press just outside the rectangle can still grab
    // one and keep the annotations.
    for (const CaptureCore::Selection::Handle& handle : m_selection.handles()) {
        const double margin = CaptureCore::Selection::kHandleHitMarginPoints;
        if (handle.rect.insetBy(-margin, -margin).contains(point))
            onSelection = true;
    }
    // Must run before m_selection.begin(), while rect() is still the old selection: this is the
    // rectangle that undo() gets back.
    if (!onSelection)
        m_editor.clearDocument(m_selection.rect());

    dismissExplanation();
    cancelProcessing();
    orderToolbarOut();
    m_selection.begin(point);
    redrawOverlays();
}

void CaptureSession::selectionMouseDragged(CaptureCore::Point point)
{
    if (!selectionAllowed(m_tourInteraction) || m_ended || m_rejectedPracticeSelection)
        return;
    const std::optional<Rect> practice = practiceSelectionBounds();
    m_selection.update(point, practice ? *practice : displayBounds());
    // The cached picture belongs to one exact rectangle, which this move may have changed.
    m_cachedAnnotationSource.reset();
    redrawOverlays();
}

void CaptureSession::selectionMouseUp()
{
    if (!selectionAllowed(m_tourInteraction))
        return;
    // The release of a refused press only clears the flag: no count, no tour event and no
    // explanation.
    if (m_rejectedPracticeSelection) {
        m_rejectedPracticeSelection = false;
        return;
    }
    m_selection.end();
    refreshToolbar();
    redrawOverlays();
    layoutToolbar();
    countCapture();
    if (m_selection.isValid())
        sendTourEvent(CaptureTourEvent::selectionFinished(m_selection.rect()));
    // The flag is cleared first, so the explanation starts by itself only once. After an invalid
    // selection it stays set and waits for the next release.
    if (m_automaticExplanationPending && m_selection.isValid() && !m_ended && !isSaving() && !m_isConfiguring) {
        m_automaticExplanationPending = false;
        process(ProcessMode::explain);
    }
}

void CaptureSession::rightMouseDown()
{
    if (m_tourInteraction && m_tourInteraction->kind != CaptureTourInteraction::Kind::selection
        && m_tourInteraction->kind != CaptureTourInteraction::Kind::annotation)
        return;
    // With a tool chosen on a valid selection, the first press clears the tool, the second the
    // selection, and the third finishes the capture.
    if (clearInteraction())
        return;
    if (m_selection.isValid()) {
        m_selection.reset();
        // No rectangle is passed here, unlike the press that starts a new selection.
        m_editor.clearDocument();
        m_cachedAnnotationSource.reset();
        dismissExplanation();
        cancelProcessing();
        orderToolbarOut();
        redrawOverlays();
        sendTourEvent(CaptureTourEvent::selectionCleared());
        return;
    }
    if (m_savePanel)
        m_savePanel->reject();
    finish(false);
}

// ---- Interaction ----------------------------------------------------------------------------

bool CaptureSession::clearInteraction()
{
    // False gives up the typed text, where endAllTextEditing() passes true to commit it.
    if (m_editor.editingTextID()) {
        finishTextEditingInOverlays(false);
        return true;
    }
    // A redraw is enough, because beginAnnotationDrag() already dropped the explanation and the
    // processing.
    if (m_editor.cancelDrag()) {
        redrawOverlays();
        return true;
    }
    if (!m_editor.clearToolAndSelection())
        return false;
    annotationsDidChange(false);
    sendTourEvent(CaptureTourEvent::annotationToolSelected(std::nullopt));
    return true;
}

void CaptureSession::selectTool(std::optional<AnnotationTool> tool)
{
    if (!annotationAllowed(m_tourInteraction) || m_ended)
        return;
    if (!endAllTextEditing())
        return;
    m_editor.selectTool(tool);
    annotationsDidChange(false);
    sendTourEvent(CaptureTourEvent::annotationToolSelected(tool));
}

void CaptureSession::selectVariant(AnnotationTool tool)
{
    if (m_ended)
        return;
    // Without a selected annotation the variant is simply the next tool, and selectTool() applies
    // the tour's limits. An unchanged variant leaves a shown explanation alone.
    switch (m_editor.selectVariant(tool)) {
    case AnnotationEditor::VariantChange::noSelection:
        selectTool(tool);
        return;
    case AnnotationEditor::VariantChange::unchanged:
        return;
    case AnnotationEditor::VariantChange::changed:
        annotationEditFinished();
        return;
    }
}

void CaptureSession::undo()
{
    performHistory([this] {
        // Past the new selection's own steps, the selection it replaced comes back with its
        // annotations.
        if (const std::optional<Rect> left = m_editor.undo()) {
            // Set before performHistory() redraws, so the annotations reappear on their own
            // selection.
            m_selection.set(*left);
            m_cachedAnnotationSource.reset();
        }
    });
}

void CaptureSession::redo()
{
    performHistory([this] { m_editor.redo(); });
}

bool CaptureSession::canUndo() const
{
    return m_editor.canUndo();
}

// Open text is committed before the step runs, so the step works on the finished document. The
// closing call runs even if the step found nothing to do.
void CaptureSession::performHistory(const std::function<void()>& step)
{
    if (!annotationAllowed(m_tourInteraction) || m_ended)
        return;
    if (!endAllTextEditing())
        return;
    step();
    annotationEditFinished();
}

// Drops an explanation in every mode, unlike annotationsDidChange(false). The check for an ended
// session matters because finishTextEditing() calls this without one.
void CaptureSession::annotationEditFinished()
{
    if (m_ended)
        return;
    dismissExplanation();
    cancelProcessing();
    refreshToolbar();
    redrawOverlays();
    layoutToolbar();
}
