// Annotation editing of a capture session: drawing and moving annotations, the style
// setters of the options row and the bookkeeping around the overlays' text editors.
#include "capture/session/CaptureSession.h"

#include <algorithm>
#include <cmath>

#include "ai/AIError.h"
#include "capture/annotations/AnnotationDraftBounds.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/toolbar/CaptureToolbar.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr double kMaximumWidthPoints = 40;
constexpr double kMinimumFontSizePoints = 10;
constexpr double kMaximumFontSizePoints = 72;
// Pen positions closer than this to the previous one are dropped.
constexpr double kPenMinimumStepPoints = 0.5;
// Slack allowed when a refitted text is compared with its box and the selection.
constexpr double kRefitTolerancePoints = 0.5;
// Below this a direction has no horizontal or vertical part worth limiting.
constexpr double kAxisEpsilon = 0.0001;
constexpr double kQuarterPi = 0.7853981633974483;

const CaptureAnnotation* findAnnotation(const AnnotationDocument& document, const QUuid& id)
{
    for (const CaptureAnnotation& annotation : document.annotations()) {
        if (annotation.id == id)
            return &annotation;
    }
    return nullptr;
}

// The end of a Shift-drag of an arrow or a line: the nearest multiple of 45°, shortened so
// that it stays inside the selection.
Point constrainedLineEnd(Point start, Point p, const Rect& bounds)
{
    const double dx = p.x - start.x;
    const double dy = p.y - start.y;
    const double angle = std::round(std::atan2(dy, dx) / kQuarterPi) * kQuarterPi;
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    double length = std::hypot(dx, dy);
    if (std::abs(cosine) > kAxisEpsilon) {
        const double room = cosine > 0 ? bounds.maxX() - start.x : start.x - bounds.minX();
        length = std::min(length, room / std::abs(cosine));
    }
    if (std::abs(sine) > kAxisEpsilon) {
        const double room = sine > 0 ? bounds.maxY() - start.y : start.y - bounds.minY();
        length = std::min(length, room / std::abs(sine));
    }
    return {start.x + length * cosine, start.y + length * sine};
}

// The far corner of a Shift-drag of a rectangle or an ellipse: a square inside the selection.
Point constrainedSquareEnd(Point start, Point p, const Rect& bounds)
{
    const double dx = p.x - start.x;
    const double dy = p.y - start.y;
    const double roomX = dx < 0 ? start.x - bounds.minX() : bounds.maxX() - start.x;
    const double roomY = dy < 0 ? start.y - bounds.minY() : bounds.maxY() - start.y;
    const double side = std::min({roomX, roomY, std::max(std::abs(dx), std::abs(dy))});
    return {start.x + (dx < 0 ? -side : side), start.y + (dy < 0 ? -side : side)};
}

}  // namespace

QList<CaptureAnnotation> CaptureSession::displayedAnnotations() const
{
    QList<CaptureAnnotation> shown;
    shown.reserve(m_annotationDocument.annotations().size() + 1);
    bool draftPlaced = false;
    for (const CaptureAnnotation& annotation : m_annotationDocument.annotations()) {
        // The open text editor shows this one.
        if (m_editingTextID && annotation.id == *m_editingTextID)
            continue;
        if (m_annotationDraft && annotation.id == m_annotationDraft->id) {
            shown.append(*m_annotationDraft);
            draftPlaced = true;
            continue;
        }
        shown.append(annotation);
    }
    if (m_annotationDraft && !draftPlaced)
        shown.append(*m_annotationDraft);
    return shown;
}

// ---- Drags ----------------------------------------------------------------------------------

void CaptureSession::beginAnnotationDrag(const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point)
{
    if ((m_tourInteraction && m_tourInteraction->kind != CaptureTourInteraction::Kind::annotation) || m_ended)
        return;
    if (!m_selection.isValid() || !m_selection.rect().contains(point))
        return;
    dismissExplanation();
    cancelProcessing();
    if (hit) {
        m_selectedAnnotationID = hit->id;
        m_annotationStyle = hit->style;
        m_annotationDraft = *hit;
    } else {
        if (!m_annotationTool || *m_annotationTool == AnnotationTool::text)
            return;
        m_selectedAnnotationID.reset();
        CaptureAnnotation draft;
        draft.tool = *m_annotationTool;
        draft.points = {point};
        draft.style = m_annotationStyle;
        draft.bounds = AnnotationDraftBounds::of(draft.tool, draft.points, m_selection.rect());
        m_annotationDraft = draft;
    }
    m_annotationDrag = AnnotationDrag {point, hit};
    redrawOverlays();
    refreshToolbar();
}

void CaptureSession::continueAnnotationDrag(CaptureCore::Point point, bool constrained)
{
    if (!m_annotationDrag || !m_annotationDraft)
        return;
    const Rect bounds = m_selection.rect();
    const Point p {std::min(std::max(point.x, bounds.minX()), bounds.maxX()),
        std::min(std::max(point.y, bounds.minY()), bounds.maxY())};
    const Point start = m_annotationDrag->start;

    if (m_annotationDrag->original) {
        // Always from the grabbed annotation, so rounding never accumulates.
        m_annotationDraft = m_annotationDrag->original->translated(p.x - start.x, p.y - start.y);
        redrawOverlays();
        return;
    }

    CaptureAnnotation& draft = *m_annotationDraft;
    Point end = p;
    if (constrained) {
        switch (draft.tool) {
        case AnnotationTool::arrow:
        case AnnotationTool::line:
            end = constrainedLineEnd(start, p, bounds);
            break;
        case AnnotationTool::rectangle:
        case AnnotationTool::ellipse:
            end = constrainedSquareEnd(start, p, bounds);
            break;
        default:
            break;
        }
    }
    if (draft.tool == AnnotationTool::pen) {
        const Point last = draft.points.isEmpty() ? start : draft.points.last();
        if (draft.points.isEmpty() || std::hypot(end.x - last.x, end.y - last.y) >= kPenMinimumStepPoints)
            draft.points.append(end);
    } else {
        draft.points = {start, end};
    }
    draft.bounds = AnnotationDraftBounds::of(draft.tool, draft.points, bounds);
    redrawOverlays();
}

// ---- Styles ---------------------------------------------------------------------------------

void CaptureSession::setAnnotationColor(AnnotationColor color)
{
    AnnotationStyle style = m_annotationStyle;
    style.color = color;
    applyAnnotationStyle(style);
}

void CaptureSession::setAnnotationWidth(double width)
{
    AnnotationStyle style = m_annotationStyle;
    style.width = std::min(width, kMaximumWidthPoints);
    applyAnnotationStyle(style);
}

void CaptureSession::setAnnotationFontSize(double fontSize)
{
    AnnotationStyle style = m_annotationStyle;
    style.fontSize = std::min(std::max(fontSize, kMinimumFontSizePoints), kMaximumFontSizePoints);
    applyAnnotationStyle(style);
}

void CaptureSession::applyAnnotationStyle(const AnnotationStyle& style)
{
    if (m_ended)
        return;

    std::optional<CaptureAnnotation> edited;
    if (!m_editingTextID && m_selectedAnnotationID) {
        if (const CaptureAnnotation* selected = findAnnotation(m_annotationDocument, *m_selectedAnnotationID)) {
            CaptureAnnotation annotation = *selected;
            if (annotation.tool == AnnotationTool::text && annotation.style.fontSize != style.fontSize) {
                std::optional<CaptureAnnotation> refitted = refittedText(annotation, style);
                if (!refitted) {
                    // Everything stays as it was; the options row goes back to the old style.
                    cancelProcessing();
                    refreshToolbar();
                    showError(AIError::localized(QStringLiteral("文字超出选区，请减小字号或减少文字。")));
                    return;
                }
                annotation = *refitted;
            }
            annotation.style = style;
            edited = annotation;
        }
    }

    m_annotationStyle = style;
    // A restyled selection does not change what the tool remembers; the tool's own choice
    // (nothing selected, or the text being typed) does.
    if (m_annotationTool && (!m_selectedAnnotationID || m_editingTextID))
        m_annotationPreferences->setStyle(*m_annotationTool, style);

    if (!m_editingTextID && edited)
        m_annotationDocument.replace(*edited);

    if (m_editingTextID) {
        // The document is left alone: the editor's result carries the style when it closes.
        for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays)) {
            OverlayView* view = overlayView(overlay);
            if (!view || !view->textEditor())
                continue;
            view->setEditingAnnotationStyle(m_annotationStyle);
            view->applyTextStyle(m_annotationStyle);
            view->layoutTextEditor();
        }
    }

    annotationsDidChange(m_editingTextID.has_value() || edited.has_value());
}

std::optional<CaptureAnnotation> CaptureSession::refittedText(
    const CaptureAnnotation& annotation, const AnnotationStyle& style) const
{
    const Rect b = annotation.bounds;
    const Rect s = m_selection.rect();
    const double fontSize = style.fontSize;
    if (!std::isfinite(b.minX()) || !std::isfinite(b.width()) || !std::isfinite(b.maxY()) || !std::isfinite(s.minY())
        || !std::isfinite(s.height()) || !(b.width() > 0) || !(s.height() > 0))
        return std::nullopt;

    const CaptureCore::Size needed = AnnotationRenderer::textSize(annotation.text, style.color, fontSize, b.width());
    if (!(needed.width <= b.width() + kRefitTolerancePoints) || !(needed.height <= s.height() + kRefitTolerancePoints))
        return std::nullopt;

    const double height = std::min(s.height(), needed.height);
    // The top edge stays unless the box would reach below the selection; it never rises
    // above the selection.
    const double top = std::min(s.maxY(), std::max(b.maxY(), s.minY() + height));
    const Rect bounds(b.minX(), top - height, b.width(), height);
    if (!s.contains(bounds))
        return std::nullopt;

    CaptureAnnotation refitted = annotation;
    refitted.bounds = bounds;
    refitted.points = {Point {b.minX(), top - height}};
    return refitted;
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
    m_editingTextID = annotation.id;
    m_selectedAnnotationID = annotation.id;
    m_annotationTool = AnnotationTool::text;
    m_annotationStyle = annotation.style;
    m_annotationDraft.reset();
    m_annotationDrag.reset();
    refreshToolbar();
    redrawOverlays();
    layoutToolbar();
}

void CaptureSession::finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id)
{
    m_editingTextID.reset();
    if (result) {
        if (findAnnotation(m_annotationDocument, id)) {
            if (result->isEmpty())
                m_annotationDocument.remove(id);
            else
                m_annotationDocument.replace(*result);
        } else {
            m_annotationDocument.add(*result);
        }
    }
    m_selectedAnnotationID.reset();
    countAnnotation();
    annotationEditFinished();
}

bool CaptureSession::endAllTextEditing()
{
    finishTextEditingInOverlays(true);
    return !m_editingTextID;
}
