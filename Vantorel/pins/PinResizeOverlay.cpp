/*
 * Lies over a pin's content and catches the pointer along the edges and corners, where it resizes
 * the window, and on a close button. Its mask leaves the middle open, so the content beneath gets
 * the events there. The same protected rectangles shape both the mask and the hit test, and
 * m_resizeStart, set from press to release, decides how cursor, button, border and mask behave
 * meanwhile. Hover and activation come from an event filter on the host window, since the overlay
 * itself sees just its masked strips. Geometry is kept in y-up points and converted at the Qt
 * boundary.
 */
#include "pins/PinResizeOverlay.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWheelEvent>

#include "widgets/ActionButton.h"
#include "widgets/window-snap/WindowSnapObserver.h"
#include "capture-core/PinGeometry.h"
#include "pins/PinView.h"
#include "pins/PinWindow.h"
#include "platform/ScreenCoordinates.h"
#include "platform/SymbolImage.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

using CaptureCore::Point;
using CaptureCore::Rect;

namespace {

// The image style's close button: white on black at 42 %, with rounded corners.
constexpr int kImageCloseBackdropAlpha = 107;
constexpr int kImageCloseCornerRadiusPoints = 6;
// The distance from the right and top edges to the button's lower left corner, not to its near
// side. In a pin of 300 by 200 that corner lies at 266, 166, measured upwards.
constexpr double kImageCloseButtonInsetPoints = 34;
// Takes over below 41 points, where 34 from the far edge would put the corner closer than 7 to the
// near one.
constexpr double kImageCloseButtonMinimumOriginPoints = 7;
constexpr double kMaterialCloseButtonRightInsetPoints = 32;
constexpr double kMaterialCloseButtonTopInsetPoints = 28;
constexpr double kMaterialCloseButtonMinimumXPoints = 4;

// Alpha of the focus border per state.
double focusBorderAlpha(PinFocusState state)
{
    switch (state) {
    case PinFocusState::idle:
        return 0.16;
    case PinFocusState::hovered:
        return 0.20;
    case PinFocusState::active:
        return 0.24;
    }
    // Reached just for a value outside the enumeration, which then looks idle.
    return 0.16;
}

}  // namespace

PinResizeOverlay::PinResizeOverlay(PinOverlayStyle style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
{
    // Moves must arrive without a pressed button too, or the cursor would not change while the
    // pointer passes over a handle.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // A click on an edge must not take the keyboard focus from the pin's content.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(
        localizedText(QStringLiteral("拖动左右边缘调整宽度，上下边缘调整高度，四角等比缩放；Esc 关闭贴图")));

    const QString closeLabel = localizedText(QStringLiteral("关闭贴图 · Esc"));
    const QPointer<PinResizeOverlay> overlay(this);
    // The window is looked up at the click, not now, because the overlay may be moved to another
    // window later.
    const auto closeWindow = [overlay] {
        if (overlay && overlay->window())
            overlay->window()->close();
    };
    if (m_style == PinOverlayStyle::image) {
        auto* button = new ActionButton(QString(), std::nullopt, closeLabel, closeWindow, this);
        button->setIcon(SymbolImage::icon(QStringLiteral("xmark"), 13, Qt::white));
        button->setFixedSize(int(kImageCloseButtonPoints), int(kImageCloseButtonPoints));
        button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0, 0, 0, %1); border: none; "
                                             "border-radius: %2px; }")
                                  .arg(kImageCloseBackdropAlpha)
                                  .arg(kImageCloseCornerRadiusPoints));
        m_closeButton = button;
    } else {
        auto* button = new ConversationIconButton(QStringLiteral("xmark"), closeLabel, closeWindow, this);
        button->setFixedSize(int(kMaterialCloseButtonPoints), int(kMaterialCloseButtonPoints));
        m_closeButton = button;
    }
    // Without a cursor of its own the button would inherit the overlay's, which can be a resize
    // cursor.
    m_closeButton->setCursor(Qt::ArrowCursor);
    m_closeButton->hide();
    if (parent)
        setGeometry(parent->rect());
    // Needed from the start: without a mask the overlay would take the presses meant for the
    // picture.
    updateMask();
}

// ---- Geometry ------------------------------------------------------------------------------

Rect PinResizeOverlay::modelBounds() const
{
    // The overlay's own rectangle with its origin at the bottom left, the system that the handles
    // and protected rectangles use.
    return Rect(0, 0, width(), height());
}

Point PinResizeOverlay::toModel(const QPointF& local) const
{
    // At a height of 200 a local y of 10 becomes 190.
    return Point {local.x(), height() - local.y()};
}

QRectF PinResizeOverlay::toLocal(const Rect& rect) const
{
    // Qt wants the top edge, so the flip uses maxY: a strip from 180 to 200 in a height of 200
    // starts at local y 0. Standardizing first keeps width and height from being negative.
    const Rect standard = rect.standardized();
    return QRectF(standard.minX(), height() - standard.maxY(), standard.width(), standard.height());
}

bool PinResizeOverlay::isCloseButtonVisible() const
{
    // isHidden() asks for the button's own state. isVisible() would also be false while the pin
    // itself is not on screen.
    return m_closeButton && !m_closeButton->isHidden();
}

std::optional<PinResizeOverlay::Handle> PinResizeOverlay::handle(const Point& point) const
{
    // The close button and the protected rectangles come before the handles they overlap.
    // cursorRegions() cuts out the same set, so a new exception belongs in both, or the mask and
    // the hit test disagree.
    if (isCloseButtonVisible()) {
        const QRect button = m_closeButton->geometry();
        const Rect buttonRect(button.x(), height() - button.y() - button.height(), button.width(), button.height());
        if (buttonRect.contains(point))
            return std::nullopt;
    }
    if (m_protectedContentRect && m_protectedContentRect->contains(point))
        return std::nullopt;
    for (const Rect& rect : m_protectedControlRects) {
        if (rect.contains(point))
            return std::nullopt;
    }
    // Where rectangles meet, the first in handle order wins.
    for (const auto& [handle, rect] : PinResizeGeometry::handleRects(modelBounds())) {
        if (rect.contains(point))
            return handle;
    }
    return std::nullopt;
}

std::vector<std::pair<PinResizeOverlay::Handle, Rect>> PinResizeOverlay::cursorRegions() const
{
    std::vector<Rect> holes;
    // A hidden button makes no hole, so the handle beneath its place keeps its full area.
    if (isCloseButtonVisible()) {
        const QRect button = m_closeButton->geometry();
        holes.push_back(Rect(button.x(), height() - button.y() - button.height(), button.width(), button.height()));
    }
    if (m_protectedContentRect)
        holes.push_back(*m_protectedContentRect);
    holes.insert(holes.end(), m_protectedControlRects.begin(), m_protectedControlRects.end());
    return PinResizeGeometry::cursorRegions(modelBounds(), holes);
}

// Opposite corners share a diagonal: bottom left and top right the rising one, the other two the
// falling one.
Qt::CursorShape PinResizeOverlay::cursorShape(Handle handle)
{
    switch (handle) {
    case Handle::left:
    case Handle::right:
        return Qt::SizeHorCursor;
    case Handle::bottom:
    case Handle::top:
        return Qt::SizeVerCursor;
    case Handle::bottomLeft:
    case Handle::topRight:
        return Qt::SizeBDiagCursor;
    case Handle::topLeft:
    case Handle::bottomRight:
        return Qt::SizeFDiagCursor;
    }
    return Qt::ArrowCursor;
}

void PinResizeOverlay::setProtectedContentRect(const std::optional<Rect>& rect)
{
    if (rect == m_protectedContentRect)
        return;
    m_protectedContentRect = rect;
    // During a drag the new rectangle is just stored. The mask catches up at the next
    // resizeEvent() or, at the latest, in mouseReleaseEvent().
    if (!isResizing())
        updateMask();
}

void PinResizeOverlay::setProtectedControlRects(const std::vector<Rect>& rects)
{
    if (rects == m_protectedControlRects)
        return;
    m_protectedControlRects = rects;
    if (!isResizing())
        updateMask();
}

void PinResizeOverlay::updateMask()
{
    QRegion region;
    // Rounded outwards to whole pixels, so that a strip with fractional edges loses none of its
    // area.
    for (const auto& [handle, rect] : cursorRegions())
        region += toLocal(rect).toAlignedRect();
    // The close button's place is in the mask while the button fits, shown or not: a change of
    // mask draws again all the picture it uncovers, the whole of it, at every hover otherwise.
    // Presses there while it is hidden fall through to the picture.
    if (m_closeButton && closeButtonFits())
        region += m_closeButton->geometry();
    // An empty mask would mean "no mask": keep at least a point so the middle stays free.
    if (region.isEmpty())
        region = QRegion(0, 0, 1, 1);
    // For a child widget the mask limits painting as well as the mouse, so of the focus border
    // just the parts within it appear.
    setMask(region);
}

// ---- Close button --------------------------------------------------------------------------

void PinResizeOverlay::layoutCloseButton()
{
    if (!m_closeButton)
        return;
    const double size = m_closeButton->width();
    double x = 0;
    double yUp = 0;
    if (m_style == PinOverlayStyle::image) {
        x = std::max(width() - kImageCloseButtonInsetPoints, kImageCloseButtonMinimumOriginPoints);
        yUp = std::max(height() - kImageCloseButtonInsetPoints, kImageCloseButtonMinimumOriginPoints);
    } else {
        x = std::max(width() - kMaterialCloseButtonRightInsetPoints, kMaterialCloseButtonMinimumXPoints);
        yUp = std::max(height() - kMaterialCloseButtonTopInsetPoints, 0.0);
    }
    // Turns the lower left corner into Qt's upper left one. In image style at a height of 200 this
    // is 200 - 166 - size, so the gap above the button is 34 - size whatever the height.
    m_closeButton->move(int(std::lround(x)), int(std::lround(height() - yUp - size)));
    // The new size may have crossed the limit in closeButtonFits().
    updateCloseButtonVisibility();
}

bool PinResizeOverlay::closeButtonFits() const
{
    const double minimumHeight = m_style == PinOverlayStyle::image ? kImageCloseButtonMinimumHeightPoints
                                                                   : kMaterialCloseButtonMinimumHeightPoints;
    return width() >= kCloseButtonMinimumWidthPoints && height() >= minimumHeight;
}

void PinResizeOverlay::updateCloseButtonVisibility()
{
    if (!m_closeButton)
        return;
    // A resize counts like hovering, because the pointer may leave the pin while it drags.
    const bool shows = (m_hovered || isResizing()) && closeButtonFits();
    if (shows != isCloseButtonVisible()) {
        m_closeButton->setVisible(shows);
        updateMask();
    }
}

// ---- Focus and hover -----------------------------------------------------------------------

void PinResizeOverlay::setHovered(bool hovered)
{
    m_hovered = hovered;
    updateCloseButtonVisibility();
    updateFocusState();
}

void PinResizeOverlay::updateFocusState()
{
    // Without a parent window() is the overlay itself, whose activation says nothing about a pin.
    // An active window or a running resize outranks hovering.
    const QWidget* host = window();
    PinFocusState state = PinFocusState::idle;
    if ((host && host != this && host->isActiveWindow()) || isResizing())
        state = PinFocusState::active;
    else if (m_hovered)
        state = PinFocusState::hovered;
    // Drawn again only when it changes: the picture under the border is redrawn with it.
    if (state == m_focusState)
        return;
    m_focusState = state;
    update();
}

void PinResizeOverlay::watchWindow()
{
    QWidget* host = window();
    // Repeated calls for the same window stop here, so the filter is not installed again.
    if (host == m_watchedWindow || host == this)
        return;
    // The old window must lose the filter, or its hover events would still reach this overlay.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = host;
    if (host)
        host->installEventFilter(this);
    updateFocusState();
}

bool PinResizeOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        // Enter and Leave of the whole window: the overlay's own would report the pin as left
        // whenever the pointer moved from an edge into the picture.
        case QEvent::Enter:
            setHovered(true);
            break;
        case QEvent::Leave:
            setHovered(false);
            break;
        case QEvent::ActivationChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            updateFocusState();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool PinResizeOverlay::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    // Show is watched too, because a new parent further up changes the window without sending
    // ParentChange here.
    case QEvent::Show:
        watchWindow();
        break;
    // While a resize runs, the grabbed handle's cursor stays even if the pointer leaves the strip.
    case QEvent::Leave:
        // Leaving a handle for the middle of the pin: the view beneath sets its own cursor.
        if (!isResizing() && m_cursorHandle) {
            m_cursorHandle.reset();
            unsetCursor();
        }
        break;
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        // A handler in onMagnify replaces the overlay's own zooming. The gesture is accepted
        // either way, so a parent does not act on it a second time.
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            if (onMagnify)
                onMagnify(gesture);
            else if (auto* pin = qobject_cast<PinWindow*>(window()))
                pin->zoom(PinGeometry::pinchZoomFactor(gesture->value()));
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void PinResizeOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The button moves first, since the mask includes its new place.
    layoutCloseButton();
    updateMask();
}

// ---- Painting ------------------------------------------------------------------------------

void PinResizeOverlay::paintEvent(QPaintEvent*)
{
    // At one point or less the inset below would leave no area to draw.
    if (m_style != PinOverlayStyle::image || width() <= 1 || height() <= 1)
        return;
    // Moves the line half a point inwards; on the very edge its outer half would be cut off.
    const QRectF border = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // At most half the shorter side: a widget of 40 by 20 has a border of 39 by 19, so a corner
    // radius of 12 gives 9.5 and not 11.75. The outer max keeps a corner radius of 0 from turning
    // negative.
    const double radius = std::max(0.0, std::min(std::min(border.width(), border.height()) / 2, m_cornerRadius - 0.25));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = QColor::fromRgbF(kFocusBorderWhite, kFocusBorderWhite, kFocusBorderWhite);
    colour.setAlphaF(focusBorderAlpha(m_focusState));
    painter.setPen(QPen(colour, kFocusBorderWidthPoints));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(border, radius, radius);
}

// ---- Cursor and mouse ----------------------------------------------------------------------

void PinResizeOverlay::updateCursor(const QPointF& local)
{
    // The pointer may cross other handles or outrun the frame during a drag, so the grabbed handle
    // decides and not the position.
    if (isResizing()) {
        m_cursorHandle = m_resizeStart->handle;
        setCursor(cursorShape(m_resizeStart->handle));
        return;
    }
    if (const std::optional<Handle> found = handle(toModel(local))) {
        m_cursorHandle = found;
        setCursor(cursorShape(*found));
        return;
    }
    m_cursorHandle.reset();
    unsetCursor();
}

void PinResizeOverlay::mousePressEvent(QMouseEvent* event)
{
    auto* pin = qobject_cast<PinWindow*>(window());
    if (!pin || event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget.
        event->ignore();
        return;
    }
    // Comes before the handle test, so a press in the mask that hits no handle still activates the
    // pin.
    pin->activateWindow();
    const std::optional<Handle> found = handle(toModel(event->position()));
    if (!found) {
        event->ignore();
        return;
    }
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    // Pointer and frame are both kept in global points as they were at the press. The window moves
    // under the pointer during the drag, so local positions would shift with it.
    m_resizeStart = ResizeStart {coordinates.toModel(event->globalPosition()), pin->modelFrame(), *found};
    // mouseReleaseEvent() takes this back.
    WindowSnapObserver::setLiveResize(pin, true);
    updateFocusState();
    updateCursor(event->position());
    event->accept();
}

void PinResizeOverlay::mouseMoveEvent(QMouseEvent* event)
{
    auto* pin = qobject_cast<PinWindow*>(window());
    if (!isResizing() || !pin) {
        updateCursor(event->position());
        return;
    }
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    // Stays empty when the pin has no screen, and the frame is then not limited. Asked anew at
    // each move, as the pin may have come to another screen.
    std::optional<Rect> bounds;
    if (QScreen* screen = pin->screen())
        bounds = coordinates.visibleFrame(screen).insetBy(kResizeScreenInsetPoints, kResizeScreenInsetPoints);
    const Point pointer = coordinates.toModel(event->globalPosition());
    // Measured from the press, not from the last move, so rounding of the window frame does not
    // add up, and dragging back to the start restores the first frame.
    const Point delta {pointer.x - m_resizeStart->point.x, pointer.y - m_resizeStart->point.y};
    const CaptureCore::Size minimum {double(pin->minimumWidth()), double(pin->minimumHeight())};
    // Corners keep the aspect ratio; an edge changes its own side alone.
    pin->setModelFrame(PinResizeGeometry::resizedFrame(m_resizeStart->frame, m_resizeStart->handle, delta, minimum,
        PinResizeGeometry::isCorner(m_resizeStart->handle), bounds));
    setCursor(cursorShape(m_resizeStart->handle));
    event->accept();
}

void PinResizeOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasResizing = isResizing();
    // Cleared before the updates below, since they ask isResizing() and would otherwise still
    // treat the drag as running.
    m_resizeStart.reset();
    WindowSnapObserver::setLiveResize(window(), false);
    // The pointer may have left the pin during the resize.
    m_hovered = rect().contains(event->position().toPoint()) || (window() && window()->underMouse());
    updateCloseButtonVisibility();
    // Brings in protected rectangles that changed during the drag.
    updateMask();
    updateFocusState();
    updateCursor(event->position());
    if (wasResizing)
        event->accept();
    else
        event->ignore();
}

void PinResizeOverlay::wheelEvent(QWheelEvent* event)
{
    // A handler takes the event over completely, and the pin is not zoomed here.
    if (onScrollWheel) {
        onScrollWheel(event);
        event->accept();
        return;
    }
    auto* pin = qobject_cast<PinWindow*>(window());
    if (!pin) {
        event->ignore();
        return;
    }
    // An event without travel changes nothing but is still accepted, so it does not move on to a
    // parent.
    const double travel = PinView::wheelTravel(event);
    if (travel != 0)
        pin->zoom(PinGeometry::wheelZoomFactor(travel));
    event->accept();
}

void PinResizeOverlay::keyPressEvent(QKeyEvent* event)
{
    auto* pin = qobject_cast<PinWindow*>(window());
    // The pin gets the first chance at its shortcuts; a key it does not use is ignored and passes
    // to the parent widget.
    if (pin && pin->performKeyEquivalent(event)) {
        event->accept();
        return;
    }
    event->ignore();
}
