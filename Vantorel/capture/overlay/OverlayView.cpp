/*
 * Turns mouse input on one display's frozen snapshot into calls on the capture session, and works
 * out how little of the widget to repaint when the session's state changes. A left press picks the
 * gesture, kept in m_interaction; moves and the release are routed by it until the release clears
 * it. For redraws, setNeedsDisplay() takes a fresh state from the session, compares it with the
 * one from the previous request and updates only the difference. The session is held through a
 * QPointer, so handlers check it before use.
 */
#include "capture/overlay/OverlayView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCursor>
#include <QFocusEvent>
#include <QMouseEvent>

#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/session-interface/CaptureSessionControls.h"
#include "platform/CaptureImageBridge.h"
#include "platform/MemoryTuning.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

constexpr double kHandleHitMarginPoints = CaptureCore::Selection::kHandleHitMarginPoints;
constexpr double kAnnotationHitTolerancePoints = 6;

// The passive value applies during tour steps that take no selection or annotation input, and when
// there is no session.
constexpr double kInteractiveDimAlpha = 0.38;
constexpr double kPassiveDimAlpha = 0.16;

// Extra room around what is repainted, for antialiased edges and round caps.
constexpr double kRepaintSlackPoints = 2;

}  // namespace

QColor OverlayView::accentColor()
{
    return QColor(10, 132, 255);
}

bool OverlayView::isUsable(const Rect& rect)
{
    return !rect.isNull() && !rect.isEmpty();
}

// The overlay looks the same whether or not it is the active window; with equal colour groups
// Qt does not repaint it whole at every change of activation (the toolbar, a panel, another
// overlay taking the keyboard).
void OverlayView::useOnePaletteForAllStates(QWidget* widget)
{
    // Only the inactive group is overwritten; disabled colours stay as they were. The palette is
    // changed as a local copy and set once, after the loop.
    QPalette colors = widget->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = static_cast<QPalette::ColorRole>(role);
        const QBrush active = colors.brush(QPalette::Active, colorRole);
        colors.setBrush(QPalette::Inactive, colorRole, active);
    }
    widget->setPalette(colors);
}

OverlayView::OverlayView(const CaptureCore::DisplaySnapshot& snapshot, CaptureSessionControls* session, QWidget* parent)
    : QWidget(parent)
    , m_snapshot(snapshot)
    , m_session(session)
{
    // The size comes from the snapshot's frame in points, not from its pixel count, and is rounded
    // because widgets have whole sizes: 1279.6 becomes 1280.
    resize(static_cast<int>(std::lround(m_snapshot.frame().width())),
        static_cast<int>(std::lround(m_snapshot.frame().height())));
    setAccessibleName(localizedText(QStringLiteral("截图选区，拖动以框选；Esc 取消")));
    // Qt then does not clear the background before a paint, so painting must cover every pixel of
    // the region it is given.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and the cursor would not follow
    // the handles on hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    useOnePaletteForAllStates(this);
    m_snapshotImage = CaptureImageBridge::toQImage(m_snapshot.image());
}

OverlayView::~OverlayView()
{
    // The frames this view drew from are freed on a worker: at the end of a capture they are
    // the screen's pixels, twice while annotations were cached. Soon rather than now: the view
    // goes with its window, whose buffer is unmapped on this thread after the view is gone and
    // would wait for the frames' release.
    struct Frames {
        CaptureCore::DisplaySnapshot snapshot;
        QList<QImage> images;
    };
    // Moved, not copied: a reference left in a member could be the last one, and its pixels would
    // then be freed on this thread after all.
    Frames frames {std::move(m_snapshot), {}};
    frames.images.append(std::exchange(m_snapshotImage, QImage()));
    // The cached image has to be taken out before the reset below destroys the layer that holds
    // it.
    if (m_annotationLayer)
        frames.images.append(std::move(m_annotationLayer->image));
    m_annotationLayer.reset();
    MemoryTuning::releaseOnWorkerSoon(std::move(frames));
}

CaptureSessionControls* OverlayView::session() const
{
    return m_session;
}

AnnotationTextEditor* OverlayView::textEditor() const
{
    return m_textEditor;
}

// ---- Geometry --------------------------------------------------------------------------

QTransform OverlayView::globalToWidget() const
{
    const Rect& frame = m_snapshot.frame();
    // Maps x to x - minX and y to maxY - y. With a frame from 0 to 1080, a global y of 1000
    // becomes 80 in the widget.
    return QTransform(1, 0, 0, -1, -frame.minX(), frame.maxY());
}

QRectF OverlayView::widgetRect(const Rect& global) const
{
    const Rect s = global.standardized();
    const Rect& frame = m_snapshot.frame();
    // The flip turns the rectangle's upper edge, maxY, into the widget's y: in a frame up to 1080,
    // a rectangle from 200 to 500 starts at 580 with height 300.
    return {s.minX() - frame.minX(), frame.maxY() - s.maxY(), s.width(), s.height()};
}

Point OverlayView::globalPoint(const QPointF& widgetPoint) const
{
    const Rect& frame = m_snapshot.frame();
    return {frame.minX() + widgetPoint.x(), frame.maxY() - widgetPoint.y()};
}

Rect OverlayView::viewRect(const Rect& global) const
{
    return global.offsetBy(-m_snapshot.frame().minX(), -m_snapshot.frame().minY());
}

Rect OverlayView::viewBounds() const
{
    return Rect(0, 0, m_snapshot.frame().width(), m_snapshot.frame().height());
}

// ---- Session state ---------------------------------------------------------------------

bool OverlayView::tourIsInteractive() const
{
    // No session counts as not interactive, while a session without a tour counts as interactive.
    if (!m_session)
        return false;
    const std::optional<CaptureTourInteraction>& tour = m_session->tourInteraction();
    return !tour || tour->kind == CaptureTourInteraction::Kind::selection
        || tour->kind == CaptureTourInteraction::Kind::annotation;
}

double OverlayView::dimAlpha() const
{
    return tourIsInteractive() ? kInteractiveDimAlpha : kPassiveDimAlpha;
}

// ---- Mouse -----------------------------------------------------------------------------

void OverlayView::mousePressEvent(QMouseEvent* event)
{
    mouseDown(event, 1);
}

void OverlayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the second press of a double click here instead of to mousePressEvent(), so the
    // first press has already been handled as a single click.
    mouseDown(event, 2);
}

void OverlayView::mouseDown(QMouseEvent* event, int clickCount)
{
    event->accept();
    // Only the left button is subject to the tour check; the right and middle buttons go to the
    // session whenever there is one.
    switch (event->button()) {
    case Qt::LeftButton:
        leftMouseDown(event, clickCount);
        break;
    case Qt::RightButton:
        if (m_session)
            m_session->rightMouseDown();
        break;
    case Qt::MiddleButton:
        if (m_session)
            m_session->pinImage();
        break;
    default:
        break;
    }
}

void OverlayView::leftMouseDown(QMouseEvent* event, int clickCount)
{
    if (!m_session || !tourIsInteractive())
        return;
    // Ending text editing runs code outside this method that may destroy the view or the session.
    // The guard lives on the stack, so it can still be read when the view is gone.
    const QPointer<OverlayView> self(this);
    // When an editor cannot be ended, the press is dropped and starts no gesture.
    if (!m_session->endAllTextEditing())
        return;
    // The view is tested first, because m_session is itself a member and must not be read after
    // the view's destruction.
    if (!self || !m_session)
        return;

    const Point p = globalPoint(event->position());
    makeWindowKey();
    // An open editor keeps the keyboard focus.
    if (!m_textEditor)
        setFocus(Qt::MouseFocusReason);
    // Clears a gesture whose release did not arrive. The branches that open the editor or copy the
    // image leave it at none, so moves and the release after them do nothing.
    m_interaction = MouseInteraction::none;

    const CaptureCore::Selection& selection = m_session->selection();
    if (selection.isValid()) {
        // Handles come first: their hit areas, grown by the margin, overlap the selection's inside
        // and outside, and must win over annotations and over starting a new gesture there.
        for (const CaptureCore::Selection::Handle& handle : selection.handles()) {
            if (handle.rect.insetBy(-kHandleHitMarginPoints, -kHandleHitMarginPoints).contains(p)) {
                m_interaction = MouseInteraction::selection;
                m_session->selectionMouseDown(p);
                return;
            }
        }
    }
    // A press outside goes to the session even when an annotation tool is chosen, so the tools
    // work only inside the selection.
    if (!selection.rect().contains(p)) {
        m_interaction = MouseInteraction::selection;
        m_session->selectionMouseDown(p);
        return;
    }

    const std::optional<AnnotationTool> tool = m_session->annotationTool();
    if (!tool) {
        const QList<CaptureAnnotation> annotations = m_session->displayedAnnotations();
        // Searched from the end of the list, so where annotations overlap the later one gets the
        // press.
        for (auto it = annotations.crbegin(); it != annotations.crend(); ++it) {
            if (!it->hitTest(p, kAnnotationHitTolerancePoints))
                continue;
            // Only a double click opens an existing text. Its first press has already begun a drag
            // here, which the release between the two ended.
            if (clickCount == 2 && it->tool == AnnotationTool::text) {
                beginTextEditing(*it, p);
            } else {
                m_interaction = MouseInteraction::annotation;
                m_session->beginAnnotationDrag(*it, p);
            }
            return;
        }
    } else if (*tool == AnnotationTool::text) {
        beginTextEditing(std::nullopt, p);
        return;
    } else {
        m_interaction = MouseInteraction::annotation;
        m_session->beginAnnotationDrag(std::nullopt, p);
        return;
    }

    // Reached only with no tool chosen and no annotation under the pointer, inside the selection
    // and off its handles.
    if (clickCount == 2) {
        m_session->copyImage();
        return;
    }
    // The same session call serves handles, the outside and the inside; the point is all it
    // receives to tell them apart.
    m_interaction = MouseInteraction::selection;
    m_session->selectionMouseDown(p);
}

void OverlayView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const Point p = globalPoint(event->position());
    // buttons() holds what is down during the move. A drag whose press was refused has the gesture
    // none and is ignored.
    if (m_session && event->buttons().testFlag(Qt::LeftButton)) {
        switch (m_interaction) {
        case MouseInteraction::none:
            break;
        case MouseInteraction::selection:
            m_session->selectionMouseDragged(p);
            break;
        case MouseInteraction::annotation:
            // Shift is read at each move, so pressing or letting go of it takes effect in the
            // middle of a drag.
            m_session->continueAnnotationDrag(p, event->modifiers().testFlag(Qt::ShiftModifier));
            break;
        }
    }
    // Set after the drag call, so the cursor is chosen from the selection as that call left it.
    setCursor(cursorShape(p));
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const MouseInteraction interaction = m_interaction;
    // Cleared before the session is checked or called, so the gesture ends even if the session has
    // gone.
    m_interaction = MouseInteraction::none;
    if (!m_session)
        return;
    switch (interaction) {
    case MouseInteraction::none:
        break;
    case MouseInteraction::selection:
        m_session->selectionMouseUp();
        break;
    case MouseInteraction::annotation:
        m_session->endAnnotationDrag();
        break;
    }
}

void OverlayView::makeWindowKey()
{
    if (auto* overlay = qobject_cast<OverlayWindow*>(window()))
        overlay->makeKey();
    else
        WindowLevel::makeKey(window());
}

void OverlayView::focusInEvent(QFocusEvent* event)
{
    // QWidget's own handler would call update() and repaint the whole view, so it is not called.
    event->accept();
}

void OverlayView::focusOutEvent(QFocusEvent* event)
{
    event->accept();
}

// ---- Cursors ---------------------------------------------------------------------------

Qt::CursorShape OverlayView::cursorShape(Point point) const
{
    if (!m_session)
        return Qt::CrossCursor;
    const CaptureCore::Selection& selection = m_session->selection();
    if (!selection.isValid())
        return Qt::CrossCursor;
    const Rect& frame = m_snapshot.frame();
    for (const CaptureCore::Selection::Handle& handle : selection.handles()) {
        // Cut to this display's frame; a handle area wholly outside it becomes unusable and is
        // skipped.
        const Rect area = handle.rect.insetBy(-kHandleHitMarginPoints, -kHandleHitMarginPoints).intersection(frame);
        if (!isUsable(area) || !area.contains(point))
            continue;
        // An edge handle has flags on one axis and gets a resize arrow: left alone gives the
        // horizontal one. A corner such as left and top has both and gets the cross.
        const bool horizontal = handle.left || handle.right;
        const bool vertical = handle.top || handle.bottom;
        if (horizontal && !vertical)
            return Qt::SizeHorCursor;
        if (vertical && !horizontal)
            return Qt::SizeVerCursor;
        return Qt::CrossCursor;
    }
    const Rect inside = selection.rect().intersection(frame);
    if (isUsable(inside) && inside.contains(point)) {
        const std::optional<AnnotationTool> tool = m_session->annotationTool();
        if (!tool)
            return Qt::OpenHandCursor;
        return *tool == AnnotationTool::text ? Qt::IBeamCursor : Qt::CrossCursor;
    }
    return Qt::CrossCursor;
}

void OverlayView::invalidateCursorRects()
{
    // Asks for the pointer's current position, since the selection or tool can change without a
    // mouse move.
    const QPointF local = mapFromGlobal(QCursor::pos());
    setCursor(cursorShape(globalPoint(local)));
}

// ---- Redraw ----------------------------------------------------------------------------

OverlayView::DrawnState OverlayView::currentState() const
{
    DrawnState state;
    if (!m_session)
        return state;
    const CaptureCore::Selection& selection = m_session->selection();
    state.selectionValid = selection.isValid();
    state.selection = selection.rect();
    state.tourInteraction = m_session->tourInteraction();
    state.practiceRegion = m_session->practiceSelectionBounds();
    // Annotations are copied only for a valid selection; changedRegion() compares them in no other
    // case.
    if (state.selectionValid)
        state.annotations = m_session->displayedAnnotations();
    state.selectedAnnotationID = m_session->selectedAnnotationID();
    return state;
}

void OverlayView::setNeedsDisplay()
{
    DrawnState now = currentState();
    // The first request has nothing to compare with, so it repaints everything.
    if (!m_drawnState) {
        update();
    } else {
        const QRegion region = changedRegion(*m_drawnState, now);
        if (!region.isEmpty())
            update(region);
    }
    // Stored at the request, not at the paint. Qt adds up pending regions, so moves from A to B to
    // C before one paint still cover all three places.
    m_drawnState = std::move(now);
}

QRegion OverlayView::changedRegion(const DrawnState& before, const DrawnState& after) const
{
    const QRegion everything(rect());
    // These affect the picture beyond the selection, such as the dimming of the whole view, so no
    // smaller region would do.
    if (before.tourInteraction != after.tourInteraction || before.practiceRegion != after.practiceRegion
        || before.selectionValid != after.selectionValid)
        return everything;
    // Without a valid selection the picture does not depend on the selection's rectangle.
    if (!after.selectionValid)
        return {};
    // A moved selection repaints its old and new areas whole, so annotations are not compared.
    // toAlignedRect() rounds outward: 10.4 to 15.4 becomes 10 to 16.
    if (!(before.selection == after.selection)) {
        QRegion region(selectionChromeArea(before.selection).toAlignedRect());
        return region.united(selectionChromeArea(after.selection).toAlignedRect());
    }

    // Same selection: repaint the boxes of the annotations that changed.
    QRegion region;
    const auto indexOf = [](const QList<CaptureAnnotation>& list, const QUuid& id) -> qsizetype {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].id == id)
                return i;
        }
        return -1;
    };
    // The ids present in both states, in each state's order. Leaving out additions and removals
    // keeps them from looking like reordering: A, B, C to A, C compares equal, while A, B to B, A
    // does not.
    QList<QUuid> commonBefore;
    QList<QUuid> commonAfter;
    for (const CaptureAnnotation& a : before.annotations) {
        if (indexOf(after.annotations, a.id) >= 0)
            commonBefore.append(a.id);
    }
    for (const CaptureAnnotation& a : after.annotations) {
        if (indexOf(before.annotations, a.id) >= 0)
            commonAfter.append(a.id);
    }
    if (commonBefore != commonAfter)  // the stacking order changed
        return QRegion(selectionChromeArea(after.selection).toAlignedRect());
    // This pass covers the old place of each changed or removed annotation, the next one the new
    // place of each changed or added one. A moved annotation needs both, or its old drawing would
    // stay.
    for (const CaptureAnnotation& a : before.annotations) {
        const qsizetype i = indexOf(after.annotations, a.id);
        if (i < 0 || !(after.annotations[i] == a))
            region += annotationPaintArea(a, after.selection).toAlignedRect();
    }
    for (const CaptureAnnotation& a : after.annotations) {
        const qsizetype i = indexOf(before.annotations, a.id);
        if (i < 0 || !(before.annotations[i] == a))
            region += annotationPaintArea(a, after.selection).toAlignedRect();
    }
    // The outline moves between annotations that may themselves be unchanged, so the passes above
    // would miss it. Each id is looked up in both states, as its annotation may exist in only one.
    if (before.selectedAnnotationID != after.selectedAnnotationID) {
        for (const std::optional<QUuid>& id : {before.selectedAnnotationID, after.selectedAnnotationID}) {
            if (!id)
                continue;
            if (const qsizetype i = indexOf(before.annotations, *id); i >= 0)
                region += annotationPaintArea(before.annotations[i], after.selection).toAlignedRect();
            if (const qsizetype i = indexOf(after.annotations, *id); i >= 0)
                region += annotationPaintArea(after.annotations[i], after.selection).toAlignedRect();
        }
    }
    // Areas outside the widget drop out; if nothing is left, setNeedsDisplay() requests no update.
    return region.intersected(everything);
}

QRectF OverlayView::selectionChromeArea(const Rect& selection) const
{
    // Handles reach past the selection's edge by half their side, and their stroke adds to that.
    const double grow = CaptureCore::Selection::kHandleSidePoints / 2 + kHandleStrokeWidthPoints + kRepaintSlackPoints;
    QRectF area = widgetRect(selection.insetBy(-grow, -grow));
    if (const auto label = sizeLabel(selection)) {
        // The label's box is in view coordinates, while widgetRect() expects global ones, so the
        // frame's corner is added back first.
        const Rect box = label->first.offsetBy(m_snapshot.frame().minX(), m_snapshot.frame().minY());
        area = area.united(widgetRect(box.insetBy(-kRepaintSlackPoints, -kRepaintSlackPoints)));
    }
    return area;
}

QRectF OverlayView::annotationPaintArea(const CaptureAnnotation& annotation, const Rect& selection) const
{
    // Text may run past its box until it is refitted; repaint the whole selection for it.
    if (annotation.tool == AnnotationTool::text)
        return selectionChromeArea(selection);
    Rect box = annotation.bounds.standardized();
    for (const Point& p : annotation.points)
        box = box.unionWith(Rect(p.x, p.y, 0, 0));
    // The wings of the head can lie outside the box of the arrow's own points.
    if (annotation.tool == AnnotationTool::arrow && !annotation.points.isEmpty()) {
        const ArrowHead head = annotation.arrowHead();
        for (const Point& p : {head.base, head.leftWing, head.rightWing})
            box = box.unionWith(Rect(p.x, p.y, 0, 0));
    }
    // A negative, infinite or NaN width counts as 0, so the box is grown by a finite amount.
    const double width = std::isfinite(annotation.style.width) ? std::max(0.0, annotation.style.width) : 0;
    // A width of 4 grows the box by 4 + 3 + 1 + 2 = 10 points, enough for the stroke and the
    // selected outline around it.
    const double grow = width + kSelectedOutlineOutsetPoints + kBorderWidthPoints + kRepaintSlackPoints;
    const double clipGrow = kSelectedOutlineOutsetPoints + kBorderWidthPoints + kRepaintSlackPoints;
    // The selection is grown by 6 points before it clips the box, which leaves room for the
    // outline of an annotation at its edge.
    const Rect area = box.insetBy(-grow, -grow).intersection(selection.insetBy(-clipGrow, -clipGrow));
    // An annotation wholly outside that area gives an empty rectangle, which adds nothing to the
    // region.
    if (!isUsable(area))
        return {};
    return widgetRect(area);
}
