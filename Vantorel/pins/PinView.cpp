#include "pins/PinView.h"

#include <utility>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include "capture-core/PinGeometry.h"
#include "pins/PinPracticeInteractionObserver.h"
#include "pins/PinResizeOverlay.h"
#include "pins/PinScaledImage.h"
#include "pins/PinWindow.h"

double PinView::wheelTravel(const QWheelEvent* event)
{
    // A notch is 120 eighths of a degree.
    if (!event->pixelDelta().isNull())
        return event->pixelDelta().y();
    return event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines();
}

PinView::PinView(const QImage& image, const QImage& firstPicture, PinWindow* pin)
    : QWidget(pin)
    , m_image(image)
{
    const QPointer<PinView> view(this);
    m_scaled = new PinScaledImage(
        m_image, firstPicture,
        [view] {
            if (view)
                view->update();
        },
        this);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_resizeOverlay = new PinResizeOverlay(PinOverlayStyle::image, this);
}

QFuture<void> PinView::prepareFirstFrame()
{
    const qreal ratio = devicePixelRatioF();
    const QImage picture = m_scaled->readyFor((QSizeF(size()) * ratio).toSize());
    if (picture.isNull())
        return BackingStorePages::prefault(window());
    const QPointF origin = mapTo(window(), QPointF());
    const QRectF target(QPointF(0, 0), QSizeF(size()));
    QFuture<void> writing = BackingStorePages::prefault(window(), [picture, origin, target](QImage& pixels) {
        QPainter painter(&pixels);
        painter.translate(origin);
        drawScaled(painter, target, picture);
    });
    const BackingStorePages::Buffer buffer = BackingStorePages::buffer(window());
    // Painted at another ratio, the frame would not be the pixels this view's paint makes.
    if (writing.isValid() && !buffer.isNull() && buffer.devicePixelRatio == ratio)
        m_preparedFrame = PreparedFrame {buffer, devicePixelsInWindow(), picture.cacheKey()};
    return writing;
}

QRect PinView::devicePixelsInWindow() const
{
    const qreal ratio = devicePixelRatioF();
    return QRectF(mapTo(window(), QPointF()) * ratio, QSizeF(size()) * ratio).toRect();
}

bool PinView::takePreparedFrame(const QImage& scaled)
{
    if (!m_preparedFrame)
        return false;
    const PreparedFrame prepared = *std::exchange(m_preparedFrame, std::nullopt);
    return !scaled.isNull() && prepared.pictureKey == scaled.cacheKey()
        && prepared.devicePixels == devicePixelsInWindow() && prepared.buffer == BackingStorePages::buffer(window());
}

void PinView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_resizeOverlay->setGeometry(rect());
}

void PinView::focusInEvent(QFocusEvent*) { }

void PinView::focusOutEvent(QFocusEvent*) { }

PinWindow* PinView::pin() const
{
    return qobject_cast<PinWindow*>(window());
}

void PinView::paintEvent(QPaintEvent*)
{
    // Stretched to the view: only resizing by the corners keeps the aspect ratio.
    if (!m_scaled->scalesOnWorker()) {
        m_preparedFrame.reset();
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_image);
        return;
    }
    const QImage scaled = m_scaled->scaledTo((QSizeF(size()) * devicePixelRatioF()).toSize());
    // Copying a large first frame into the backing store held this thread for tens of
    // milliseconds (97 % of it the copy); a worker wrote it there before the window showed.
    // The view is opaque, so Qt clears nothing under it before this paint.
    if (takePreparedFrame(scaled)) {
        m_paintedPreparedFrame = true;
        return;
    }
    QPainter painter(this);
    if (scaled.isNull()) {
        // Until the smooth copy is ready, the source unsmoothed: its cost is the view's pixels.
        painter.drawImage(QRectF(rect()), m_image);
        return;
    }
    drawScaled(painter, QRectF(rect()), scaled);
}

void PinView::drawScaled(QPainter& painter, const QRectF& target, const QImage& scaled)
{
    // The copy is the view's pixels exactly: copied as they are, not blended pixel by pixel
    // over the backing store (the view is opaque: nothing of what lay there is meant to show).
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, scaled);
}

void PinView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    PinWindow* window = pin();
    if (!window)
        return;
    window->activateWindow();
    setFocus(Qt::MouseFocusReason);
    if (window->practiceInteractionObserver)
        window->practiceInteractionObserver->pinDidBeginDrag(window, window->modelFrame());
    m_drag.begin(window, event->globalPosition().toPoint());
    event->accept();
}

void PinView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag.update(event->globalPosition().toPoint()))
        event->accept();
    else
        QWidget::mouseMoveEvent(event);
}

void PinView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_drag.isDragging()) {
        m_drag.end();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PinView::wheelEvent(QWheelEvent* event)
{
    PinWindow* window = pin();
    if (!window)
        return;
    const double travel = wheelTravel(event);
    if (travel != 0)
        window->zoom(PinGeometry::wheelZoomFactor(travel));
    event->accept();
}

bool PinView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            if (PinWindow* window = pin())
                window->zoom(PinGeometry::pinchZoomFactor(gesture->value()));
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}
