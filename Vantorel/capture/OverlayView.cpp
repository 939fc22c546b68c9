/*
 * Draws one display's snapshot as a dimmed overlay and turns mouse input on it into calls on a
 * CaptureSession, which supplies the selection, the annotations and the tour state. A press picks
 * a target and stores it in m_interaction; later moves and the release go to the matching session
 * calls. Painting reads the session afresh, while setNeedsDisplay compares its state with the one
 * last recorded and repaints only what differs, so whatever is drawn must also be covered by the
 * areas computed there. Session coordinates are global with y growing upwards, and the conversion
 * helpers flip them for Qt.
 */
#include "OverlayView.h"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QFontDatabase>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include "AnnotationRenderer.h"
#include "AnnotationTextEditor.h"
#include "CaptureImageBridge.h"
#include "CaptureSession.h"
#include "LocalizedText.h"
#include "OverlayWindow.h"
#include "PanelLayout.h"
#include "ScreenCoordinates.h"
#include "SnapshotComposer.h"
#include "WindowLevel.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// Taken from Selection rather than set here, so the view and the selection share one figure for
// how far outside a handle a press still counts.
constexpr double kHandleHitMarginPoints = CaptureCore::Selection::kHandleHitMarginPoints;
constexpr double kAnnotationHitTolerancePoints = 6;

// Opacity of the black laid over the snapshot: at 0.38 a channel value of 200 shows as 124, at
// 0.16 as 168. The weaker one applies when tourIsInteractive() is false.
constexpr double kInteractiveDimAlpha = 0.38;
constexpr double kPassiveDimAlpha = 0.16;

constexpr double kBorderOutsetPoints = 0.5;
constexpr double kBorderWidthPoints = 1;
constexpr double kHandleCornerRadiusPoints = 1.5;
constexpr double kHandleStrokeWidthPoints = 1.5;

constexpr double kSelectedOutlineOutsetPoints = 3;
constexpr double kSelectedOutlineAlpha = 0.85;
constexpr double kSelectedOutlineDashPoints = 3;

constexpr double kSizeLabelFontPoints = 11;
constexpr double kSizeLabelMarginPoints = 8;
constexpr double kSizeLabelPaddingXPoints = 7;
constexpr double kSizeLabelTextBottomPoints = 5;
constexpr double kSizeLabelHeightPoints = 24;
constexpr double kSizeLabelCornerRadiusPoints = 4;
constexpr double kSizeLabelAlpha = 0.8;

constexpr double kHintFontPoints = 14;
constexpr double kHintPaddingXPoints = 16;
// Half of the hint's height, which is what centres the box vertically; change the two together.
constexpr double kHintBelowCentrePoints = 22;
constexpr double kHintHeightPoints = 44;
constexpr double kHintTextBottomPoints = 13;
constexpr double kHintCornerRadiusPoints = 8;
constexpr double kHintAlpha = 0.7;

constexpr double kPracticeCornerRadiusPoints = 10;
constexpr double kPracticeLineWidthPoints = 2.5;

// Extra room around what is repainted, for antialiased edges and round caps.
constexpr double kRepaintSlackPoints = 2;

// The accent colour of the capture chrome.
const QColor kAccentColor(10, 132, 255);

QColor practiceTargetColor()
{
    return QColor::fromRgbF(0.36f, 0.72f, 1.0f, 1.0f);
}

// The size is set in pixels, which are Qt's logical units here, so text keeps its proportion to
// the other lengths whatever the screen's DPI. The floor of 1 is there because Qt rejects a pixel
// size of zero or less.
QFont interfaceFont(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize))));
    font.setWeight(QFont::Medium);
    return font;
}

// Keeps y growing upwards, so the result only suits a painter that already carries
// globalToWidget(); with an untransformed painter use widgetRect().
QRectF toQRectF(const Rect& rect)
{
    const Rect s = rect.standardized();
    return {s.minX(), s.minY(), s.width(), s.height()};
}

// Used on the results of intersections, where rectangles that do not meet leave nothing to draw or
// hit.
bool isUsable(const Rect& rect)
{
    return !rect.isNull() && !rect.isEmpty();
}

}  // namespace

// The overlay looks the same whether or not it is the active window; with equal colour groups
// Qt does not repaint it whole at every change of activation (the toolbar, a panel, another
// overlay taking the keyboard).
void OverlayView::useOnePaletteForAllStates(QWidget* widget)
{
    QPalette colors = widget->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = static_cast<QPalette::ColorRole>(role);
        // Only the inactive group is overwritten; disabled colours stay as they were.
        const QBrush active = colors.brush(QPalette::Active, colorRole);
        colors.setBrush(QPalette::Inactive, colorRole, active);
    }
    widget->setPalette(colors);
}

OverlayView::OverlayView(const CaptureCore::DisplaySnapshot& snapshot, CaptureSession* session, QWidget* parent)
    : QWidget(parent)
    , m_snapshot(snapshot)
    , m_session(session)
{
    resize(static_cast<int>(std::lround(m_snapshot.frame().width())),
        static_cast<int>(std::lround(m_snapshot.frame().height())));
    setAccessibleName(localizedText(QStringLiteral("截图选区，拖动以框选；Esc 取消")));
    // Tells Qt not to erase the background before painting, which relies on drawSnapshot covering
    // the full widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and the cursor shape could
    // not follow a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    useOnePaletteForAllStates(this);
}

OverlayView::~OverlayView() = default;

CaptureSession* OverlayView::session() const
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
    return QTransform(1, 0, 0, -1, -frame.minX(), frame.maxY());
}

// The top edge in widget space comes from maxY because y is flipped. With a frame at x 1440, y 0,
// sized 1920 by 1080, a global rectangle at (1500, 900) sized 200 by 100 lands at (60, 80) with
// its size unchanged.
QRectF OverlayView::widgetRect(const Rect& global) const
{
    const Rect s = global.standardized();
    const Rect& frame = m_snapshot.frame();
    return {s.minX() - frame.minX(), frame.maxY() - s.maxY(), s.width(), s.height()};
}

// The inverse of globalToWidget() for a single point; every mouse position goes through it before
// the session or a hit test sees it.
Point OverlayView::globalPoint(const QPointF& widgetPoint) const
{
    const Rect& frame = m_snapshot.frame();
    return {frame.minX() + widgetPoint.x(), frame.maxY() - widgetPoint.y()};
}

// Moves the origin to this display's lower left corner but leaves y growing upwards. Rectangles in
// this space need the frame's origin added back before they go to widgetRect().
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
    event->accept();
    switch (event->button()) {
    case Qt::LeftButton:
        leftMouseDown(event, 1);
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

// Qt sends this event in place of the second press, so it has to do everything a press does; only
// the click count handed to leftMouseDown differs.
void OverlayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    switch (event->button()) {
    case Qt::LeftButton:
        leftMouseDown(event, 2);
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

// Decides what a left press acts on, first match wins: a handle, the area outside the selection,
// then, inside it, the active tool or an existing annotation, and last the selection itself. The
// chosen target stays in m_interaction until the release.
void OverlayView::leftMouseDown(QMouseEvent* event, int clickCount)
{
    if (!m_session || !tourIsInteractive())
        return;
    const QPointer<OverlayView> self(this);
    // Open text is finished before anything else, and a refusal drops the press. The call can end
    // with this view destroyed or its session gone, so both are tested again, the view first
    // because m_session may not be read from a dead object.
    if (!m_session->endAllTextEditing())
        return;
    if (!self || !m_session)
        return;

    const Point p = globalPoint(event->position());
    makeWindowKey();
    // The window is made key first, since focus in an inactive window receives no keys. A text
    // editor that is still present keeps its focus.
    if (!m_textEditor)
        setFocus(Qt::MouseFocusReason);
    // Cleared up front so that the paths that open a text editor or copy the image leave no drag
    // behind for later moves to continue.
    m_interaction = MouseInteraction::none;

    const CaptureCore::Selection& selection = m_session->selection();
    if (selection.isValid()) {
        for (const CaptureCore::Selection::Handle& handle : selection.handles()) {
            // A negative inset enlarges the handle. Handles are tried before the inside and
            // outside tests because the enlarged areas reach across the selection's edge, where
            // those tests would otherwise take the press.
            if (handle.rect.insetBy(-kHandleHitMarginPoints, -kHandleHitMarginPoints).contains(p)) {
                m_interaction = MouseInteraction::selection;
                m_session->selectionMouseDown(p);
                return;
            }
        }
    }
    if (!selection.rect().contains(p)) {
        m_interaction = MouseInteraction::selection;
        m_session->selectionMouseDown(p);
        return;
    }

    const std::optional<AnnotationTool> tool = m_session->annotationTool();
    if (!tool) {
        const QList<CaptureAnnotation> annotations = m_session->displayedAnnotations();
        // Walks from the end of the list, so where annotations overlap the later one is picked.
        // This happens only with no tool chosen; with a tool, a press inside the selection starts
        // something new even on top of an existing annotation.
        for (auto it = annotations.crbegin(); it != annotations.crend(); ++it) {
            if (!it->hitTest(p, kAnnotationHitTolerancePoints))
                continue;
            // A double click edits text, but on other annotations it starts a drag like a single
            // press. It therefore never reaches the copy below, which needs a spot without
            // annotations.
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

    if (clickCount == 2) {
        m_session->copyImage();
        return;
    }
    m_interaction = MouseInteraction::selection;
    m_session->selectionMouseDown(p);
}

void OverlayView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const Point p = globalPoint(event->position());
    // The left button is checked besides m_interaction because hover moves come here too. Shift is
    // read at each move, so pressing or letting it go in mid-drag takes effect at the next move.
    if (m_session && event->buttons().testFlag(Qt::LeftButton)) {
        switch (m_interaction) {
        case MouseInteraction::none:
            break;
        case MouseInteraction::selection:
            m_session->selectionMouseDragged(p);
            break;
        case MouseInteraction::annotation:
            m_session->continueAnnotationDrag(p, event->modifiers().testFlag(Qt::ShiftModifier));
            break;
        }
    }
    setCursor(cursorShape(p));
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Letting go of another button during a left drag must not end that drag.
    if (event->button() != Qt::LeftButton)
        return;
    // The target is taken and cleared before the session is called, so events raised during that
    // call find no drag in progress.
    const MouseInteraction interaction = m_interaction;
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

// QWidget's own focus handlers repaint the whole widget. Nothing drawn here depends on focus, so
// both handlers only accept the event.
void OverlayView::focusInEvent(QFocusEvent* event)
{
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
        const Rect area = handle.rect.insetBy(-kHandleHitMarginPoints, -kHandleHitMarginPoints).intersection(frame);
        if (!isUsable(area) || !area.contains(point))
            continue;
        // An edge handle has flags on one axis and gets that axis's resize cursor; a corner, such
        // as left with top, has both and falls through to the cross.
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

// Recomputes the cursor from where the pointer is now, for changes of tool or selection that
// happen without a mouse move. QCursor uses Qt's screen coordinates, so the position goes through
// the widget before it becomes a global point.
void OverlayView::invalidateCursorRects()
{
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
    // Annotations are painted only with a valid selection, so without one their changes are left
    // out.
    if (state.selectionValid)
        state.annotations = m_session->displayedAnnotations();
    state.selectedAnnotationID = m_session->selectedAnnotationID();
    return state;
}

// The first call repaints everything, as there is no earlier state to compare with. Later calls
// compare with the previous call rather than the last paint; that works because Qt joins the
// requested regions until it paints.
void OverlayView::setNeedsDisplay()
{
    DrawnState now = currentState();
    if (!m_drawnState) {
        update();
    } else {
        const QRegion region = changedRegion(*m_drawnState, now);
        if (!region.isEmpty())
            update(region);
    }
    m_drawnState = std::move(now);
}

QRegion OverlayView::changedRegion(const DrawnState& before, const DrawnState& after) const
{
    const QRegion everything(rect());
    // Each of these reaches beyond the selection: the tour sets the strength of the veil, the
    // practice region moves the clear opening and its outline, and validity swaps the annotations
    // and chrome for the hint or practice target.
    if (before.tourInteraction != after.tourInteraction || before.practiceRegion != after.practiceRegion
        || before.selectionValid != after.selectionValid)
        return everything;
    // Without a valid selection the picture does not depend on the selection's rectangle.
    if (!after.selectionValid)
        return {};
    // Both places are needed: the old one to put the veil back, the new one to clear it. They are
    // joined as a region, not a bounding box, so a long jump does not repaint the space between.
    // Annotation changes need no check here, as their painting is clipped to the selection.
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
    // The ids present in both lists are compared in order, so adding or removing does not count as
    // restacking. From A, B, C to A, C both lists read A, C and only B's box is repainted; from A,
    // B to B, A they differ and the whole selection is.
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
    // The first loop covers where removed or altered annotations were, the second where new or
    // altered ones are now. A moved one appears in both, which erases its old image.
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
    // A change of selection alone leaves the annotations equal, so the loops above miss it; the
    // dashed outline must go from one box and appear on another.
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
    return region.intersected(everything);
}

QRectF OverlayView::selectionChromeArea(const Rect& selection) const
{
    // Leaves room for half a handle, its stroke and the antialiasing slack. The label is added
    // from the same sizeLabel() that drawSelectionChrome uses, so its box is covered even when it
    // sits well away from the border.
    const double grow = CaptureCore::Selection::kHandleSidePoints / 2 + kHandleStrokeWidthPoints + kRepaintSlackPoints;
    QRectF area = widgetRect(selection.insetBy(-grow, -grow));
    if (const auto label = sizeLabel(selection)) {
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
    // The wings of an arrow head stick out sideways from the line, so the points alone would give
    // too small a box.
    if (annotation.tool == AnnotationTool::arrow && !annotation.points.isEmpty()) {
        const ArrowHead head = annotation.arrowHead();
        for (const Point& p : {head.base, head.leftWing, head.rightWing})
            box = box.unionWith(Rect(p.x, p.y, 0, 0));
    }
    // The full stroke width is allowed on each side, and a width that is not finite counts as 0.
    // For a width of 4 the margin is 4 + 3 + 1 + 2 = 10 points. The result is cut to the selection
    // plus 6, as painting is clipped to the selection anyway.
    const double width = std::isfinite(annotation.style.width) ? std::max(0.0, annotation.style.width) : 0;
    const double grow = width + kSelectedOutlineOutsetPoints + kBorderWidthPoints + kRepaintSlackPoints;
    const double clipGrow = kSelectedOutlineOutsetPoints + kBorderWidthPoints + kRepaintSlackPoints;
    const Rect area = box.insetBy(-grow, -grow).intersection(selection.insetBy(-clipGrow, -clipGrow));
    if (!isUsable(area))
        return {};
    return widgetRect(area);
}

const QPixmap& OverlayView::snapshotPixmap()
{
    if (m_snapshotPixmap.isNull())
        m_snapshotPixmap = QPixmap::fromImage(CaptureImageBridge::toQImage(m_snapshot.image()));
    return m_snapshotPixmap;
}

// The veil is blended once per opacity and kept, so a repaint only copies pixels. The key is an
// exact floating-point value, which works because dimAlpha() returns one of two constants.
const QPixmap& OverlayView::dimmedLayer(double alpha)
{
    auto found = m_dimmedLayers.find(alpha);
    if (found != m_dimmedLayers.end())
        return found->second;
    QImage dimmed = CaptureImageBridge::toQImage(m_snapshot.image()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!dimmed.isNull()) {
        QPainter painter(&dimmed);
        painter.fillRect(dimmed.rect(), QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
    }
    return m_dimmedLayers.emplace(alpha, QPixmap::fromImage(dimmed)).first->second;
}

// ---- Drawing ---------------------------------------------------------------------------

void OverlayView::paintEvent(QPaintEvent*)
{
    if (!m_session)
        return;
    QPainter painter(this);
    drawSnapshot(painter);
    const bool valid = m_session->selection().isValid();
    if (valid) {
        drawAnnotations(painter);
        if (tourIsInteractive())
            drawSelectionChrome(painter);
    } else if (!m_session->tourInteraction()) {
        drawHint(painter);
    } else {
        drawPracticeTarget(painter);
    }
}

void OverlayView::drawSnapshot(QPainter& painter)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRectF bounds(0, 0, width(), height());
    const QPixmap& dimmed = dimmedLayer(dimAlpha());
    painter.drawPixmap(bounds, dimmed, QRectF(dimmed.rect()));

    // The part shown without the veil is the selection while the user may act, or the practice
    // region while there is no valid selection. A valid selection during a passive tour step gets
    // no opening, so the light veil covers everything.
    std::optional<Rect> hole;
    const CaptureCore::Selection& selection = m_session->selection();
    if (selection.isValid() && tourIsInteractive())
        hole = selection.rect();
    else if (!selection.isValid())
        hole = m_session->practiceSelectionBounds();
    if (!hole)
        return;
    const Rect visible = hole->standardized().intersection(m_snapshot.frame());
    if (!isUsable(visible))
        return;
    const QPixmap& clear = snapshotPixmap();
    const QRectF target = widgetRect(visible);
    // Converts widget units to snapshot pixels. A snapshot 3840 wide on a widget 1920 wide gives
    // 2, so a target starting at x 100 is read from pixel 200.
    const double sx = bounds.width() > 0 ? clear.width() / bounds.width() : 1;
    const double sy = bounds.height() > 0 ? clear.height() / bounds.height() : 1;
    const QRectF source(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
    painter.drawPixmap(target, clear, source);
}

void OverlayView::drawAnnotations(QPainter& painter)
{
    const QList<CaptureAnnotation> annotations = m_session->displayedAnnotations();
    if (annotations.isEmpty())
        return;
    const Rect selection = m_session->selection().rect().standardized();

    CaptureCore::Image source;
    Rect sourceRect;
    try {
        const auto [image, rect] = m_session->composedSource();
        source = CaptureImageBridge::toCaptureImage(image);
        sourceRect = rect;
    } catch (const std::exception&) {
        // The selection cannot be composed (too large, no memory): mosaics sample this
        // display's own snapshot instead, and everything else draws the same.
        source = m_snapshot.image();
        sourceRect = m_snapshot.frame();
    }

    painter.save();
    // The transform comes before the clip because Qt reads a clip rectangle in the coordinates in
    // force at that moment, and this one is global. The restore afterwards returns to widget
    // coordinates for the outline.
    painter.setTransform(globalToWidget());
    painter.setClipRect(toQRectF(selection), Qt::IntersectClip);
    AnnotationRenderer::drawOverlay(annotations, painter, source, sourceRect);
    painter.restore();

    const std::optional<QUuid>& selectedID = m_session->selectedAnnotationID();
    if (!selectedID)
        return;
    const auto selected = std::find_if(annotations.cbegin(), annotations.cend(),
        [&](const CaptureAnnotation& a) { return a.id == *selectedID; });
    if (selected == annotations.cend())
        return;
    painter.save();
    painter.setClipRect(widgetRect(selection), Qt::IntersectClip);
    QColor outline = kAccentColor;
    outline.setAlphaF(kSelectedOutlineAlpha);
    QPen pen(outline);
    pen.setWidthF(1);
    // Qt measures dashes in pen widths, so the pattern means 3 points only while the pen is 1
    // wide. Flat caps keep the gaps at full length.
    pen.setDashPattern({kSelectedOutlineDashPoints, kSelectedOutlineDashPoints});
    pen.setDashOffset(0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(widgetRect(selected->bounds.insetBy(-kSelectedOutlineOutsetPoints, -kSelectedOutlineOutsetPoints)));
    painter.restore();
}

// Returns the label's box in view coordinates, with y upwards, and its text; nothing if the
// selection misses this display or has no output size. The numbers are output pixels worked out
// from all the session's snapshots, so they can differ from the size in points.
std::optional<std::pair<Rect, QString>> OverlayView::sizeLabel(const Rect& selection) const
{
    if (!m_session)
        return std::nullopt;
    const Rect s = viewRect(selection.standardized());
    if (!viewBounds().intersects(s))
        return std::nullopt;
    CaptureCore::SnapshotComposer::OutputGeometry geometry;
    try {
        geometry = CaptureCore::SnapshotComposer::outputGeometry(selection, m_session->snapshots());
    } catch (const std::exception&) {
        // A selection whose image cannot be made has no size to show.
        return std::nullopt;
    }
    const QString text = QString::number(geometry.pixelWidth) + QStringLiteral(" × ")
        + QString::number(geometry.pixelHeight) + QStringLiteral(" px");
    const double textWidth = QFontMetricsF(interfaceFont(kSizeLabelFontPoints)).horizontalAdvance(text);
    // With y upwards, adding to maxY puts the box above the selection. A selection starting at x 2
    // gets its label at x 8, and the clamp below is given the display's bounds less the same
    // margin.
    const Rect box(std::max(kSizeLabelMarginPoints, s.minX()), s.maxY() + kSizeLabelMarginPoints,
        textWidth + 2 * kSizeLabelPaddingXPoints, kSizeLabelHeightPoints);
    const Rect clamped = CaptureCore::PanelLayout::clamp(box,
        viewBounds().insetBy(kSizeLabelMarginPoints, kSizeLabelMarginPoints));
    return std::make_pair(clamped, text);
}

void OverlayView::drawSelectionChrome(QPainter& painter)
{
    const CaptureCore::Selection& selection = m_session->selection();
    const Rect rect = selection.rect().standardized();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QPen border(kAccentColor);
    border.setWidthF(kBorderWidthPoints);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Moved out by half its width, the 1 point stroke lies just outside the selection: for a left
    // edge at 100 it fills 99 to 100, so no selected pixel is covered.
    painter.drawRect(widgetRect(rect.insetBy(-kBorderOutsetPoints, -kBorderOutsetPoints)));

    QPen handlePen(kAccentColor);
    handlePen.setWidthF(kHandleStrokeWidthPoints);
    for (const CaptureCore::Selection::Handle& handle : selection.handles()) {
        QPainterPath path;
        path.addRoundedRect(widgetRect(handle.rect), kHandleCornerRadiusPoints, kHandleCornerRadiusPoints);
        painter.fillPath(path, Qt::white);
        painter.strokePath(path, handlePen);
    }

    if (const auto label = sizeLabel(rect)) {
        const auto& [box, text] = *label;
        const Rect& frame = m_snapshot.frame();
        QColor fill(Qt::black);
        fill.setAlphaF(kSizeLabelAlpha);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(widgetRect(box.offsetBy(frame.minX(), frame.minY())), kSizeLabelCornerRadiusPoints,
            kSizeLabelCornerRadiusPoints);
        const QFont font = interfaceFont(kSizeLabelFontPoints);
        const QFontMetricsF metrics(font);
        // The text must be measured with the font that sizeLabel() used, otherwise it would no
        // longer fit the box. Its offset counts from the box's bottom edge, as y still grows
        // upwards here.
        const Rect textBox(box.minX() + kSizeLabelPaddingXPoints, box.minY() + kSizeLabelTextBottomPoints,
            metrics.horizontalAdvance(text), metrics.height());
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(widgetRect(textBox.offsetBy(frame.minX(), frame.minY())),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
    }
    painter.restore();
}

void OverlayView::drawHint(QPainter& painter)
{
    const QString text = localizedText(QStringLiteral("拖动框选区域   ·   Esc 取消"));
    const QFont font = interfaceFont(kHintFontPoints);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text);
    const double h = metrics.height();
    const Rect bounds = viewBounds();
    const double x = bounds.midX() - w / 2;
    const double y = bounds.midY();
    // On a display 1080 points high the middle is 540, so the box runs from 518 to 562 and the
    // text starts 13 points above its lower edge, at 531. The width follows the localized text.
    const Rect box(x - kHintPaddingXPoints, y - kHintBelowCentrePoints, w + 2 * kHintPaddingXPoints, kHintHeightPoints);
    const Rect textBox(box.minX() + kHintPaddingXPoints, box.minY() + kHintTextBottomPoints, w, h);
    const Rect& frame = m_snapshot.frame();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(Qt::black);
    fill.setAlphaF(kHintAlpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(widgetRect(box.offsetBy(frame.minX(), frame.minY())), kHintCornerRadiusPoints,
        kHintCornerRadiusPoints);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(widgetRect(textBox.offsetBy(frame.minX(), frame.minY())),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
    painter.restore();
}

void OverlayView::drawPracticeTarget(QPainter& painter)
{
    const std::optional<Rect> region = m_session->practiceSelectionBounds();
    // Each overlay draws the target only if it touches its own display. The rectangle is not cut
    // to the frame, so one that crosses the edge runs off the widget instead of gaining rounded
    // corners there.
    if (!region || !region->intersects(m_snapshot.frame()))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(practiceTargetColor());
    pen.setWidthF(kPracticeLineWidthPoints);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(widgetRect(*region), kPracticeCornerRadiusPoints, kPracticeCornerRadiusPoints);
    painter.restore();
}
