/*
 * Holds the editing state of one capture and turns drags, style changes and text edits into
 * document versions. A drag works on a draft beside the document: beginDrag() creates it,
 * continueDrag() reshapes it, and only endDrag() commits it, so cancelling needs no undo. Style
 * changes go to the selected annotation, to the tool's remembered style or to both, depending on
 * the selection and on whether text is being edited. Starting a new selection can set the whole
 * document aside, and undo() reaches back to it once the current one has no steps left.
 */
#include "capture/annotations/AnnotationEditor.h"

#include <algorithm>
#include <cmath>

#include "capture/annotations/AnnotationDraftBounds.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/annotations/AnnotationToolRow.h"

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

// The result points into the document's own list, so it must not be used after the document
// changes; callers copy the annotation before replacing it.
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
    // Rounds the angle in units of 45°: a drag of (10, 4) is about 21.8°, or 0.48 units, which
    // rounds to 0 and gives a horizontal line. The length stays that of the drag, about 10.8.
    const double angle = std::round(std::atan2(dy, dx) / kQuarterPi) * kQuarterPi;
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    double length = std::hypot(dx, dy);
    // The computed cosine of 90° is tiny but not zero. Without this threshold, a vertical line
    // started on the right edge would have no room horizontally and shrink to nothing.
    if (std::abs(cosine) > kAxisEpsilon) {
        const double room = cosine > 0 ? bounds.maxX() - start.x : start.x - bounds.minX();
        // Dividing the room along the axis by the cosine gives the length along the line: 10
        // points of room at 45° allow about 14.1.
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
    // The longer side of the drag sets the square, limited by the room in the direction of the
    // drag. A drag of (30, -10) with 20 points of room below and plenty to the right gives a side
    // of 20 and an offset of (20, -20).
    const double side = std::min({roomX, roomY, std::max(std::abs(dx), std::abs(dy))});
    return {start.x + (dx < 0 ? -side : side), start.y + (dy < 0 ? -side : side)};
}

// The text annotation re-laid for the font size of `style` inside `selection`; none when it
// no longer fits.
std::optional<CaptureAnnotation> refittedText(
    const CaptureAnnotation& annotation, const AnnotationStyle& style, const Rect& selection)
{
    const Rect b = annotation.bounds;
    const Rect s = selection;
    const double fontSize = style.fontSize;
    // The negated comparisons also reject NaN, which would pass a plain test for zero or less.
    if (!std::isfinite(b.minX()) || !std::isfinite(b.width()) || !std::isfinite(b.maxY()) || !std::isfinite(s.minY())
        || !std::isfinite(s.height()) || !(b.width() > 0) || !(s.height() > 0))
        return std::nullopt;

    const CaptureCore::Size needed = AnnotationRenderer::textSize(annotation.text, style.color, fontSize, b.width());
    // The width of the box is fixed, so a larger font can only make it taller. Text wider than the
    // box or taller than the selection is refused, apart from the small tolerance.
    if (!(needed.width <= b.width() + kRefitTolerancePoints) || !(needed.height <= s.height() + kRefitTolerancePoints))
        return std::nullopt;

    // The tolerance can let through text slightly taller than the selection, so the height is
    // capped to keep the box inside.
    const double height = std::min(s.height(), needed.height);
    // The top edge stays unless the box would reach below the selection; it never rises
    // above the selection.
    const double top = std::min(s.maxY(), std::max(b.maxY(), s.minY() + height));
    // With y up, the origin is the lower edge. In a selection from 0 to 100, a box whose top is at
    // 30 and that now needs 50 gets its top raised to 50 and spans 0 to 50.
    const Rect bounds(b.minX(), top - height, b.width(), height);
    // Only the vertical position was adjusted, so a box that sticks out sideways is refused here.
    if (!s.contains(bounds))
        return std::nullopt;

    CaptureAnnotation refitted = annotation;
    refitted.bounds = bounds;
    refitted.points = {Point {b.minX(), top - height}};
    return refitted;
}

}  // namespace

// The preferences are held by pointer and not owned, so they must outlive the editor.
AnnotationEditor::AnnotationEditor(AnnotationPreferences& preferences)
    : m_preferences(&preferences)
{ }

QList<CaptureAnnotation> AnnotationEditor::displayedAnnotations() const
{
    QList<CaptureAnnotation> shown;
    shown.reserve(m_document.annotations().size() + 1);
    bool draftPlaced = false;
    for (const CaptureAnnotation& annotation : m_document.annotations()) {
        // The open text editor shows this one.
        if (m_editingTextID && annotation.id == *m_editingTextID)
            continue;
        // A moved annotation keeps its place in the list, so its stacking order does not jump
        // during the drag. A draft with an id not in the document goes last.
        if (m_draft && annotation.id == m_draft->id) {
            shown.append(*m_draft);
            draftPlaced = true;
            continue;
        }
        shown.append(annotation);
    }
    if (m_draft && !draftPlaced)
        shown.append(*m_draft);
    return shown;
}

const CaptureAnnotation* AnnotationEditor::selectedAnnotation() const
{
    return m_selectedID ? findAnnotation(m_document, *m_selectedID) : nullptr;
}

// ---- Drags ----------------------------------------------------------------------------------

bool AnnotationEditor::beginDrag(
    const std::optional<CaptureAnnotation>& hit, CaptureCore::Point point, const CaptureCore::Rect& selection)
{
    if (hit) {
        m_selectedID = hit->id;
        // The setters change one field of m_style and then give the whole style to the selected
        // annotation. Without this line, recolouring a grabbed annotation could also change its
        // width or font size.
        m_style = hit->style;
        m_draft = *hit;
    } else {
        if (!m_tool || AnnotationTools::row(*m_tool).drag == AnnotationToolRow::Drag::none)
            return false;
        m_selectedID.reset();
        CaptureAnnotation draft;
        draft.tool = *m_tool;
        draft.points = {point};
        draft.style = m_style;
        draft.bounds = AnnotationDraftBounds::of(draft.tool, draft.points, selection);
        m_draft = draft;
    }
    // Whether `original` is set decides later if the drag moves an existing annotation or draws a
    // new one.
    m_drag = Drag {point, hit};
    return true;
}

bool AnnotationEditor::continueDrag(CaptureCore::Point point, bool constrained, const CaptureCore::Rect& selection)
{
    if (!m_drag || !m_draft)
        return false;
    const Rect& bounds = selection;
    const Point p {std::min(std::max(point.x, bounds.minX()), bounds.maxX()),
        std::min(std::max(point.y, bounds.minY()), bounds.maxY())};
    const Point start = m_drag->start;

    if (m_drag->original) {
        // Always from the grabbed annotation, so rounding never accumulates.
        m_draft = m_drag->original->translated(p.x - start.x, p.y - start.y);
        return true;
    }

    CaptureAnnotation& draft = *m_draft;
    Point end = p;
    // The drag kind comes from the draft's own tool, not from m_tool.
    const AnnotationToolRow::Drag drag = AnnotationTools::row(draft.tool).drag;
    if (constrained && drag == AnnotationToolRow::Drag::segment)
        end = constrainedLineEnd(start, p, bounds);
    else if (constrained && drag == AnnotationToolRow::Drag::square)
        end = constrainedSquareEnd(start, p, bounds);
    if (drag == AnnotationToolRow::Drag::freehand) {
        const Point last = draft.points.isEmpty() ? start : draft.points.last();
        // The distance is measured from the last point kept, so slow movement still adds up. From
        // (10, 10), a step to (10.3, 10.3) is about 0.42 and is skipped, while (10.4, 10.4) is
        // about 0.57 and is kept.
        if (draft.points.isEmpty() || std::hypot(end.x - last.x, end.y - last.y) >= kPenMinimumStepPoints)
            draft.points.append(end);
    } else {
        // Other tools keep just the start and the latest end, so each move replaces the previous
        // one.
        draft.points = {start, end};
    }
    draft.bounds = AnnotationDraftBounds::of(draft.tool, draft.points, bounds);
    return true;
}

AnnotationEditor::DragEnd AnnotationEditor::endDrag()
{
    if (!m_drag)
        return DragEnd::noDrag;
    bool added = false;
    if (m_draft) {
        // add() refuses an empty draft, which is then reported as committed. A grabbed annotation
        // released unchanged makes an equal list, so no undo step is recorded.
        if (!m_drag->original)
            added = m_document.add(*m_draft);
        else
            m_document.replace(*m_draft);
        // With a tool chosen, clearing the selection sends the next style change to that tool's
        // remembered style instead of to this annotation.
        if (!m_tool)
            m_selectedID = m_draft->id;
        else
            m_selectedID.reset();
    }
    m_draft.reset();
    m_drag.reset();
    return added ? DragEnd::added : DragEnd::committed;
}

bool AnnotationEditor::cancelDrag()
{
    if (!m_drag)
        return false;
    // The document was not touched during the drag, so dropping the draft is enough. The selection
    // and style set by beginDrag() stay.
    m_draft.reset();
    m_drag.reset();
    return true;
}

// ---- Styles ---------------------------------------------------------------------------------

AnnotationEditor::StyleChange AnnotationEditor::setColor(AnnotationColor color, const CaptureCore::Rect& selection)
{
    AnnotationStyle style = m_style;
    style.color = color;
    return applyStyle(style, selection);
}

AnnotationEditor::StyleChange AnnotationEditor::setWidth(double width, const CaptureCore::Rect& selection)
{
    AnnotationStyle style = m_style;
    style.width = std::min(width, kMaximumWidthPoints);
    return applyStyle(style, selection);
}

AnnotationEditor::StyleChange AnnotationEditor::setFontSize(double fontSize, const CaptureCore::Rect& selection)
{
    AnnotationStyle style = m_style;
    // Out-of-range sizes are moved to the nearest limit: 5 becomes 10 and 100 becomes 72.
    style.fontSize = std::min(std::max(fontSize, kMinimumFontSizePoints), kMaximumFontSizePoints);
    return applyStyle(style, selection);
}

// The edited copy is prepared before any member changes, so a refused font size leaves style,
// preferences and document as they were. While a text is being edited, the stored annotation is
// skipped and only the current and remembered styles change.
AnnotationEditor::StyleChange AnnotationEditor::applyStyle(
    const AnnotationStyle& style, const CaptureCore::Rect& selection)
{
    std::optional<CaptureAnnotation> edited;
    if (!m_editingTextID) {
        if (const CaptureAnnotation* selected = selectedAnnotation()) {
            CaptureAnnotation annotation = *selected;
            // Only a new font size alters the layout of a text; other style changes keep its box.
            if (annotation.tool == AnnotationTool::text && annotation.style.fontSize != style.fontSize) {
                const std::optional<CaptureAnnotation> refitted = refittedText(annotation, style, selection);
                if (!refitted)
                    return StyleChange::refused;
                annotation = *refitted;
            }
            // refittedText() changes only the box and the point, so the style still has to be set
            // here.
            annotation.style = style;
            edited = annotation;
        }
    }

    m_style = style;
    // A restyled selection does not change what the tool remembers; the tool's own choice
    // (nothing selected, or the text being typed) does.
    if (m_tool && (!m_selectedID || m_editingTextID))
        m_preferences->setStyle(*m_tool, style);

    if (!edited)
        return StyleChange::styleOnly;
    m_document.replace(*edited);
    return StyleChange::annotationChanged;
}

// ---- Tools, selection and history -------------------------------------------------------------

void AnnotationEditor::dropDragAndSelection()
{
    m_draft.reset();
    m_drag.reset();
    m_selectedID.reset();
}

void AnnotationEditor::selectTool(std::optional<AnnotationTool> tool)
{
    // Runs before the style is loaded, so the new tool's style is not applied to the annotation
    // selected until now. With no tool, the current style stays.
    dropDragAndSelection();
    m_tool = tool;
    if (tool) {
        m_preferences->setVariant(*tool);
        m_style = m_preferences->style(*tool);
    }
}

AnnotationEditor::VariantChange AnnotationEditor::selectVariant(AnnotationTool tool)
{
    const CaptureAnnotation* selected = m_editingTextID ? nullptr : selectedAnnotation();
    if (!selected)
        return VariantChange::noSelection;
    if (selected->tool == tool)
        return VariantChange::unchanged;
    // Only the tools of one toolbar button stand in for each other.
    if (AnnotationTools::group(selected->tool) != AnnotationTools::group(tool))
        return VariantChange::unchanged;

    CaptureAnnotation changed = *selected;
    changed.tool = tool;
    // Tools marked takesOwnStyle bring their remembered style; the others keep the style the
    // annotation already has.
    if (AnnotationTools::row(tool).takesOwnStyle)
        changed.style = m_preferences->style(tool);
    m_document.replace(changed);
    // Keeps the current style equal to that of the selected annotation, so the next single setting
    // does not bring back older values.
    m_style = changed.style;
    return VariantChange::changed;
}

bool AnnotationEditor::clearToolAndSelection()
{
    if (!m_tool && !m_selectedID)
        return false;
    m_tool.reset();
    m_selectedID.reset();
    return true;
}

void AnnotationEditor::clearSelection()
{
    m_selectedID.reset();
}

void AnnotationEditor::clearDocument(const std::optional<CaptureCore::Rect>& leftSelection)
{
    // An empty document is not kept, even if it still has undo or redo steps.
    if (leftSelection && !m_document.annotations().isEmpty())
        m_leftDocuments.append({*leftSelection, std::move(m_document)});
    // Also needed after the move above, which leaves the old object in a state that must not be
    // relied on.
    m_document = AnnotationDocument();
}

bool AnnotationEditor::canUndo() const
{
    return !m_document.undoStates().isEmpty() || !m_leftDocuments.isEmpty();
}

std::optional<CaptureCore::Rect> AnnotationEditor::undo()
{
    dropDragAndSelection();
    // The current document's own steps come first. If there are none and nothing was left behind,
    // the inner undo() does nothing.
    if (!m_document.undoStates().isEmpty() || m_leftDocuments.isEmpty()) {
        m_document.undo();
        return std::nullopt;
    }
    LeftDocument left = m_leftDocuments.takeLast();
    // The current document is overwritten together with its redo history, so redo() cannot return
    // to it. After drawing in selection A and starting selection B, undoing with no steps in B
    // restores A's annotations and returns A's rectangle.
    m_document = std::move(left.document);
    return left.selection;
}

void AnnotationEditor::redo()
{
    dropDragAndSelection();
    m_document.redo();
}

bool AnnotationEditor::removeSelected()
{
    if (!m_selectedID)
        return false;
    m_document.remove(*m_selectedID);
    m_selectedID.reset();
    return true;
}

bool AnnotationEditor::nudgeSelected(double dx, double dy)
{
    const CaptureAnnotation* selected = selectedAnnotation();
    if (!selected)
        return false;
    // replace() looks the annotation up by id, so the translated copy has to carry the same id for
    // the move to take effect.
    m_document.replace(selected->translated(dx, dy));
    return true;
}

// ---- Text editing ---------------------------------------------------------------------------

void AnnotationEditor::beginTextEditing(const CaptureAnnotation& annotation)
{
    // Nothing is added to the document yet: the annotation may be new, and finishTextEditing()
    // decides by id whether it already exists. Its style becomes current, so changes made while
    // typing start from it.
    m_editingTextID = annotation.id;
    m_selectedID = annotation.id;
    m_tool = AnnotationTool::text;
    m_style = annotation.style;
    m_draft.reset();
    m_drag.reset();
}

void AnnotationEditor::finishTextEditing(const std::optional<CaptureAnnotation>& result, const QUuid& id)
{
    m_editingTextID.reset();
    if (result) {
        // The `id` argument, not the id inside the result, decides between changing and adding. A
        // new text left empty is refused by add(), so it leaves no undo step.
        if (findAnnotation(m_document, id)) {
            if (result->isEmpty())
                m_document.remove(id);
            else
                m_document.replace(*result);
        } else {
            m_document.add(*result);
        }
    }
    // Cleared even without a result. The chosen tool stays, so later style changes go to its
    // remembered style.
    m_selectedID.reset();
}
