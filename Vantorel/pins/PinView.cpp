#include "pins/PinView.h"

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
    QPainter painter(this);
    // Stretched to the view: only resizing by the corners keeps the aspect ratio.
    if (!m_scaled->scalesOnWorker()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_image);
        return;
    }
    const QImage scaled = m_scaled->scaledTo((QSizeF(size()) * devicePixelRatioF()).toSize());
    if (scaled.isNull()) {
        // Until the smooth copy is ready, the source unsmoothed: its cost is the view's pixels.
        painter.drawImage(QRectF(rect()), m_image);
        return;
    }
    // The copy is the view's pixels exactly: copied as they are, not blended pixel by pixel
    // over the backing store (the view is opaque: nothing of what lay there is meant to show).
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(rect()), scaled);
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
