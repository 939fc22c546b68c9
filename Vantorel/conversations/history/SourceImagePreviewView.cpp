/*
 * Paints the image at the current magnification and turns pointer, wheel and gesture input into
 * zooming, scrolling or requests to its owner. m_fit is the magnification that shows the whole
 * image, m_magnification is kept at or above it, and m_offset is where the view's top-left corner
 * lies in the scaled image. Changes to these pass through clampOffset() before the repaint. A
 * press records a drag, later moves act on it and a release clears it; the view moves the window
 * itself but hands resize frames to onResize.
 */
#include "conversations/history/SourceImagePreviewView.h"

#include <algorithm>

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

#include "conversations/history/HistoryText.h"
#include "shell/LocalizedText.h"

using namespace SourceImagePreviewGeometry;

SourceImagePreviewView::SourceImagePreviewView(QImage image, QSizeF imagePointSize, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_imageSize(imagePointSize)
{
    // Without tracking, move events arrive only while a button is down, and the cursor could not
    // change on hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAccessibleName(localizedText(QStringLiteral("当前会话的原截图；拖动移动，边缘等比缩放")));
    m_close = new QToolButton(this);
    m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_close->setFixedSize(kCloseButtonPoints, kCloseButtonPoints);
    // A click on the button leaves the keyboard focus where it was.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border-radius: 12px; background: rgba(0,0,0,122); }"
                                          "QToolButton:hover { background: rgba(0,0,0,163); }"));
    const QString label = localizedText(QStringLiteral("关闭原图 · Esc"));
    m_close->setToolTip(HistoryText::plainToolTip(label));
    m_close->setAccessibleName(label);
    m_close->hide();
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onDismiss)
            onDismiss();
    });
}

QSizeF SourceImagePreviewView::contentSize() const
{
    return QSizeF(size());
}

void SourceImagePreviewView::refreshFit()
{
    // This and the centre are read with the old magnification, before m_fit changes: they tell
    // whether the image was at fit and which image point lies in the middle, so that a zoomed
    // preview stays on that point.
    const bool atFit = m_fit + kFitTolerance >= m_magnification;
    const QPointF centre = (m_offset + QPointF(width() / 2.0, height() / 2.0)) / m_magnification;
    m_fit = SourceImagePreviewGeometry::fitMagnification(contentSize(), m_imageSize);
    if (atFit) {
        m_magnification = m_fit;
        m_offset = QPointF();
    } else {
        m_magnification = std::max(m_magnification, m_fit);
        m_offset = centre * m_magnification - QPointF(width() / 2.0, height() / 2.0);
    }
    clampOffset();
    updateToolTip();
    update();
}

void SourceImagePreviewView::setMagnification(qreal magnification, std::optional<QPointF> anchor)
{
    const QPointF at = anchor.value_or(QPointF(width() / 2.0, height() / 2.0));
    // With offset 0 and magnification 0.5, the anchor (100, 50) lies over image point (200, 100).
    // At magnification 1 the offset becomes (100, 50), which puts that point under the pointer
    // again, unless clampOffset() has to shift it at an edge.
    const QPointF imagePoint = (m_offset + at) / m_magnification;
    // The inner max keeps the range valid when a small image in a large window has a fit above 4:
    // std::clamp needs its lower limit no greater than its upper one.
    m_magnification = std::clamp(magnification, m_fit, std::max(m_fit, kMaximumMagnification));
    m_offset = imagePoint * m_magnification - at;
    clampOffset();
    updateToolTip();
    update();
}

void SourceImagePreviewView::clampOffset()
{
    const QSizeF scaled = m_imageSize * m_magnification;
    // An image smaller than the view sits in its middle.
    const auto axis = [](qreal offset, qreal content, qreal view) {
        // A negative offset stands for a margin: content of 300 in a view of 400 gives -50, and
        // paintEvent() then starts drawing at +50.
        if (content <= view)
            return -(view - content) / 2;
        return std::clamp(offset, qreal(0), content - view);
    };
    m_offset = QPointF(axis(m_offset.x(), scaled.width(), width()), axis(m_offset.y(), scaled.height(), height()));
}

void SourceImagePreviewView::toggleZoom(QPointF point)
{
    switch (doubleClickStep(m_fit, m_magnification)) {
    case ZoomStep::restoreNaturalSize:
        if (onDoubleClickNaturalSize)
            onDoubleClickNaturalSize();
        break;
    case ZoomStep::toFit:
        m_magnification = m_fit;
        m_offset = QPointF();
        clampOffset();
        break;
    case ZoomStep::toNaturalAtPoint:
        setMagnification(1, point);
        break;
    case ZoomStep::none:
        break;
    }
    updateToolTip();
    update();
}

void SourceImagePreviewView::updateToolTip()
{
    setToolTip(HistoryText::plainToolTip(SourceImagePreviewGeometry::toolTip(m_fit, m_magnification)));
}

std::optional<Handle> SourceImagePreviewView::handleAt(QPointF p) const
{
    // The button overlaps the top-right corner zone, so its area is taken out of the resize zones
    // first.
    if (m_close->isVisible() && m_close->geometry().contains(p.toPoint()))
        return std::nullopt;
    const qreal w = width(), h = height();
    // Zones shrink in a small view so that a middle is left for moving: at 30 × 30 corners and
    // edges are both 10, leaving 10 between them. Corners are tested before edges because the two
    // overlap.
    const qreal corner = std::min(std::min(w, h) / 3, kCornerPoints);
    const qreal edge = std::min(corner, kEdgePoints);
    const bool nearLeft = p.x() < corner, nearRight = p.x() >= w - corner;
    const bool nearTop = p.y() < corner, nearBottom = p.y() >= h - corner;
    if (nearTop && nearLeft)
        return Handle::topLeft;
    if (nearTop && nearRight)
        return Handle::topRight;
    if (nearBottom && nearLeft)
        return Handle::bottomLeft;
    if (nearBottom && nearRight)
        return Handle::bottomRight;
    if (p.x() < edge)
        return Handle::left;
    if (p.x() >= w - edge)
        return Handle::right;
    if (p.y() < edge)
        return Handle::top;
    if (p.y() >= h - edge)
        return Handle::bottom;
    return std::nullopt;
}

void SourceImagePreviewView::updateCloseButton()
{
    m_close->move(std::max(width() - kCloseButtonInsetPoints - kCloseButtonPoints, 2), kCloseButtonInsetPoints);
    // Shown while the pointer is over the view, but not during a drag, nor in a view too small to
    // spare the room.
    const bool visible = m_hovered && !m_drag && width() >= kCloseButtonMinimumArea.width()
        && height() >= kCloseButtonMinimumArea.height();
    m_close->setVisible(visible);
}

void SourceImagePreviewView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(-m_offset, m_imageSize * m_magnification);
    painter.drawImage(target, m_image);
}

void SourceImagePreviewView::resizeEvent(QResizeEvent*)
{
    refreshFit();
    updateCloseButton();
}

void SourceImagePreviewView::wheelEvent(QWheelEvent* event)
{
    const QPoint steps = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // Exponential, so that opposite steps cancel out: an angle of 120 multiplies by 1.1, 240
        // by 1.21, and -120 divides by 1.1.
        const qreal factor = std::pow(kWheelZoomStep, steps.y() / 120.0);
        setMagnification(m_magnification * factor, event->position());
    } else {
        const QPoint pixels = event->pixelDelta();
        // Devices that report pixels scroll by exactly those; otherwise an angle of 120 scrolls by
        // 60 points. Subtracting makes a positive delta go back towards the top or left.
        m_offset -= pixels.isNull() ? QPointF(steps) / 2 : QPointF(pixels);
        clampOffset();
        update();
    }
    event->accept();
}

bool SourceImagePreviewView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a relative change, so 0.05 enlarges the current magnification
            // by 5 %.
            setMagnification(m_magnification * (1 + gesture->value()), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void SourceImagePreviewView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !window())
        return;
    // The pointer is kept in global coordinates, because the window moves during the drag and the
    // view's own coordinates would shift with it.
    m_drag = Drag {event->globalPosition(), QRectF(window()->geometry()), handleAt(event->position())};
    // A resize counts as user geometry from the press on, a move from the first real movement, so
    // a plain click in the middle leaves the panel docked.
    if (m_drag->handle && onBeginUserGeometry)
        onBeginUserGeometry();
    updateCloseButton();
}

void SourceImagePreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag) {
        const std::optional<Handle> handle = handleAt(event->position());
        // Indexed by Handle, so the order must match the enum: left, right, top, bottom, then the
        // four corners.
        static constexpr Qt::CursorShape kCursors[] = {Qt::SizeHorCursor, Qt::SizeHorCursor, Qt::SizeVerCursor,
            Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor};
        setCursor(handle ? kCursors[int(*handle)] : Qt::ArrowCursor);
        return;
    }
    const QPointF delta = event->globalPosition() - m_drag->startPointer;
    if (!m_drag->handle) {
        if (delta.isNull())
            return;
        window()->move((m_drag->startFrame.topLeft() + delta).toPoint());
        if (!std::exchange(m_drag->moved, true) && onBeginUserGeometry)
            onBeginUserGeometry();
        return;
    }
    std::optional<QRectF> bounds;
    QSizeF minimum(0, 0);
    if (QScreen* screen = window()->screen()) {
        const QRectF visible = screen->availableGeometry();
        bounds = visible.adjusted(kScreenMarginPoints, kScreenMarginPoints, -kScreenMarginPoints, -kScreenMarginPoints);
        minimum = QSizeF(
            std::min(visible.width(), kMinimumResizePoints), std::min(visible.height(), kMinimumResizePoints));
    }
    // Worked out from the start frame and the whole movement, not from the previous frame, so that
    // rounding does not add up during a drag.
    const QRectF frame = resizedFrame(m_drag->startFrame, *m_drag->handle, delta, minimum, bounds);
    if (onResize)
        onResize(frame);
}

void SourceImagePreviewView::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.reset();
    updateCloseButton();
}

void SourceImagePreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // This event takes the place of the second press, and the base handler is not called, so no
    // new drag begins before the zoom.
    m_drag.reset();
    toggleZoom(event->position());
}

void SourceImagePreviewView::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    updateCloseButton();
}

void SourceImagePreviewView::leaveEvent(QEvent*)
{
    m_hovered = false;
    updateCloseButton();
}
