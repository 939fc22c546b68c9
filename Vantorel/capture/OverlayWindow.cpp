/*
 * A top-level window laid over the frame of one display snapshot, filled entirely by a child view
 * that also acts as its focus proxy. The keyboard grab depends on visibility and text editing:
 * makeKey() takes it unless a text editor is open, and hiding the window gives it back.
 */
#include "OverlayWindow.h"

#include <QHideEvent>
#include <QResizeEvent>

#include "AnnotationTextEditor.h"
#include "LocalizedText.h"
#include "OverlayView.h"
#include "ScreenCoordinates.h"
#include "WindowLevel.h"

OverlayWindow::OverlayWindow(const CaptureCore::DisplaySnapshot& snapshot, CaptureSession* session)
    : QWidget(nullptr)
{
    setWindowTitle(localizedText(QStringLiteral("截图框选")));
    WindowLevel::apply(this, WindowLevel::kCaptureOverlay);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);

    m_view = new OverlayView(snapshot, session, this);
    setGeometry(ScreenCoordinates::current().toQt(snapshot.frame()).toAlignedRect());
    m_view->setGeometry(rect());
    setFocusProxy(m_view);
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::makeKey()
{
    WindowLevel::makeKey(this);
    if (m_view && !m_view->textEditor())
        m_view->setFocus(Qt::ActiveWindowFocusReason);
    // An open text editor has to receive the keys itself, so the grab is released instead of taken
    // while one exists.
    setKeyboardGrabbed(!(m_view && m_view->textEditor()));
}

void OverlayWindow::setKeyboardGrabbed(bool grabbed)
{
    if (grabbed) {
        // A hidden window skips the grab without recording the request, so it has to be asked for
        // again once the window is shown.
        if (isVisible() && QWidget::keyboardGrabber() != this)
            grabKeyboard();
    } else if (QWidget::keyboardGrabber() == this) {
        releaseKeyboard();
    }
}

bool OverlayWindow::isKeyboardGrabbed() const
{
    return QWidget::keyboardGrabber() == this;
}

void OverlayWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->setGeometry(rect());
}

void OverlayWindow::hideEvent(QHideEvent* event)
{
    setKeyboardGrabbed(false);
    QWidget::hideEvent(event);
}
