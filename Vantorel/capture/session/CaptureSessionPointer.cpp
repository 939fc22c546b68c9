// Pointer input of a capture session: the selection drags, the right button, the tools and
// their variants, undo and redo, and committing an annotation drag.
#include "capture/session/CaptureSession.h"

#include <QFileDialog>

#include "capture/toolbar/CaptureToolbar.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr double kPracticeMarginPoints = 14;

// The interchangeable tools of one toolbar button; text has none.
std::optional<int> family(AnnotationTool tool)
{
    switch (tool) {
    case AnnotationTool::rectangle:
    case AnnotationTool::ellipse:
        return 0;
    case AnnotationTool::arrow:
    case AnnotationTool::line:
        return 1;
    case AnnotationTool::pen:
    case AnnotationTool::highlighter:
        return 2;
    case AnnotationTool::mosaic:
    case AnnotationTool::redact:
        return 3;
    case AnnotationTool::text:
        return std::nullopt;
    }
    return std::nullopt;
}

bool selectionAllowed(const std::optional<CaptureTourInteraction>& tour)
{
    return !tour || tour->kind == CaptureTourInteraction::Kind::selection;
}

bool annotationAllowed(const std::optional<CaptureTourInteraction>& tour)
{
    return !tour || tour->kind == CaptureTourInteraction::Kind::annotation;
}

}  // namespace

std::optional<CaptureCore::Rect> CaptureSession::practiceSelectionBounds() const
{
    if (!m_tourInteraction || m_tourInteraction->kind != CaptureTourInteraction::Kind::selection)
        return std::nullopt;
    if (!m_practiceSelectionTarget)
        return std::nullopt;
    const Rect& target = *m_practiceSelectionTarget;
    if (target.isNull() || target.isInfinite() || target.isEmpty())
        return std::nullopt;
    const Rect bounds = target.insetBy(-kPracticeMarginPoints, -kPracticeMarginPoints).intersection(displayBounds());
    if (bounds.isNull() || bounds.isEmpty())
        return std::nullopt;
    return bounds;
}

void CaptureSession::countCapture()
{
    if (m_selection.isValid() && !m_countedCapture) {
        m_countedCapture = true;
        sendUsage(ProductUsageReporter::Counter::capture);
    }
}

void CaptureSession::countAnnotation()
{
    if (!m_countedAnnotation && !m_annotationDocument.annotations().isEmpty()) {
        m_countedAnnotation = true;
        sendUsage(ProductUsageReporter::Counter::annotation);
    }
}

// ---- Selection ----------------------------------------------------------------------------

void CaptureSession::selectionMouseDown(CaptureCore::Point point)
{
    if (!selectionAllowed(m_tourInteraction) || m_ended || m_isSaving || m_isConfiguring)
        return;
    if (const std::optional<Rect> practice = practiceSelectionBounds(); practice && !practice->contains(point)) {
        m_rejectedPracticeSelection = true;
        m_selection.end();
        return;
    }
    m_rejectedPracticeSelection = false;
    if (!endAllTextEditing())
        return;
    m_selectedAnnotationID.reset();

    // A press outside the selection and its handles starts a new selection, which leaves the
    // old annotations and their history behind.
    bool onSelection = m_selection.rect().contains(point);
    for (const CaptureCore::Selection::Handle& handle : m_selection.handles()) {
        const double margin = CaptureCore::Selection::kHandleHitMarginPoints;
        if (handle.rect.insetBy(-margin, -margin).contains(point))
            onSelection = true;
    }
    if (!onSelection)
        m_annotationDocument = AnnotationDocument();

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
    m_cachedAnnotationSource.reset();
    redrawOverlays();
}

void CaptureSession::selectionMouseUp()
{
    if (!selectionAllowed(m_tourInteraction))
        return;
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
    if (m_automaticExplanationPending && m_selection.isValid() && !m_ended && !m_isSaving && !m_isConfiguring) {
        m_automaticExplanationPending = false;
        process(ProcessMode::explain);
    }
}

void CaptureSession::rightMouseDown()
{
    if (m_tourInteraction && m_tourInteraction->kind != CaptureTourInteraction::Kind::selection
        && m_tourInteraction->kind != CaptureTourInteraction::Kind::annotation)
        return;
    if (clearInteraction())
        return;
    if (m_selection.isValid()) {
        m_selection.reset();
        m_annotationDocument = AnnotationDocument();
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
    if (m_editingTextID) {
        finishTextEditingInOverlays(false);
        return true;
    }
    if (m_annotationDrag) {
        m_annotationDraft.reset();
        m_annotationDrag.reset();
        redrawOverlays();
        return true;
    }
    if (!m_annotationTool && !m_selectedAnnotationID)
        return false;
    m_annotationTool.reset();
    m_selectedAnnotationID.reset();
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
    m_annotationDraft.reset();
    m_annotationDrag.reset();
    m_selectedAnnotationID.reset();
    m_annotationTool = tool;
    if (tool) {
        m_annotationPreferences->setVariant(*tool);
        m_annotationStyle = m_annotationPreferences->style(*tool);
    }
    annotationsDidChange(false);
    sendTourEvent(CaptureTourEvent::annotationToolSelected(tool));
}

void CaptureSession::selectVariant(AnnotationTool tool)
{
    if (m_ended)
        return;
    const CaptureAnnotation* selected = nullptr;
    if (!m_editingTextID && m_selectedAnnotationID) {
        for (const CaptureAnnotation& annotation : m_annotationDocument.annotations()) {
            if (annotation.id == *m_selectedAnnotationID) {
                selected = &annotation;
                break;
            }
        }
    }
    if (!selected) {
        selectTool(tool);
        return;
    }
    if (selected->tool == tool)
        return;
    const std::optional<int> selectedFamily = family(selected->tool);
    if (!selectedFamily || selectedFamily != family(tool))
        return;

    CaptureAnnotation changed = *selected;
    changed.tool = tool;
    switch (tool) {
    case AnnotationTool::pen:
    case AnnotationTool::highlighter:
    case AnnotationTool::mosaic:
    case AnnotationTool::redact:
        changed.style = m_annotationPreferences->style(tool);
        break;
    default:
        break;
    }
    m_annotationDocument.replace(changed);
    m_annotationStyle = changed.style;
    annotationEditFinished();
}

void CaptureSession::undo()
{
    performHistory(&AnnotationDocument::undo);
}

void CaptureSession::redo()
{
    performHistory(&AnnotationDocument::redo);
}

void CaptureSession::performHistory(void (AnnotationDocument::*step)())
{
    if (!annotationAllowed(m_tourInteraction) || m_ended)
        return;
    if (!endAllTextEditing())
        return;
    m_annotationDraft.reset();
    m_annotationDrag.reset();
    m_selectedAnnotationID.reset();
    (m_annotationDocument.*step)();
    annotationEditFinished();
}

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

void CaptureSession::endAnnotationDrag()
{
    if (!m_annotationDrag)
        return;
    bool added = false;
    if (m_annotationDraft) {
        if (!m_annotationDrag->original)
            added = m_annotationDocument.add(*m_annotationDraft);
        else
            m_annotationDocument.replace(*m_annotationDraft);
        if (!m_annotationTool)
            m_selectedAnnotationID = m_annotationDraft->id;
        else
            m_selectedAnnotationID.reset();
    }
    m_annotationDraft.reset();
    m_annotationDrag.reset();
    countAnnotation();
    annotationEditFinished();
    if (added && m_annotationTool)
        sendTourEvent(CaptureTourEvent::annotationCommitted(*m_annotationTool));
}
