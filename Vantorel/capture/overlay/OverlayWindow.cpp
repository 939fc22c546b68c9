#include "capture/overlay/OverlayWindow.h"

#include <QBackingStore>
#include <QFocusEvent>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "platform/BackingStorePages.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kKeyboardGrabAttempts = 20;
constexpr int kKeyboardGrabRetryMs = 50;

}  // namespace

OverlayWindow::OverlayWindow(const CaptureCore::DisplaySnapshot& snapshot, CaptureSessionControls* session)
    : OverlayWindow(snapshot.frame())
{
    attach(snapshot, session);
}

OverlayWindow::OverlayWindow(const CaptureCore::Rect& frame)
    : QWidget(nullptr)
    , m_frame(frame)
{
    setWindowTitle(localizedText(QStringLiteral("截图框选")));
    WindowLevel::apply(this, WindowLevel::kCaptureOverlay);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);

    OverlayView::useOnePaletteForAllStates(this);
    setGeometry(ScreenCoordinates::current().toQt(frame).toAlignedRect());
    prepareBackingStore();
}

void OverlayWindow::attach(const CaptureCore::DisplaySnapshot& snapshot, CaptureSessionControls* session)
{
    if (m_view)
        return;
    m_view = new OverlayView(snapshot, session, this);
    m_view->setGeometry(rect());
    setFocusProxy(m_view);
}

void OverlayWindow::detach()
{
    if (m_disposed)
        return;
    hide();
    if (!m_view)
        return;
    setFocusProxy(nullptr);
    m_view->hide();
    m_view->deleteLater();
    m_view = nullptr;
}

OverlayWindow::~OverlayWindow()
{
    // The backing store is unmapped with the window: never while its pages are being freed.
    if (m_backingStoreRelease.isValid())
        m_backingStoreRelease.waitForFinished();
}

void OverlayWindow::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    hide();
    close();
    m_backingStoreRelease = BackingStorePages::discard(this);
    if (!m_backingStoreRelease.isValid()) {
        deleteLater();
        return;
    }
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, &QObject::deleteLater);
    watcher->setFuture(m_backingStoreRelease);
}

void OverlayWindow::setVisible(bool visible)
{
    // Its backing store's pages may be gone: a disposed overlay is never painted again.
    if (visible && m_disposed)
        return;
    QWidget::setVisible(visible);
}

// The window's backing store is made and written once before the window is mapped: at
// 3840 × 2160 it is 33 MB of memory shared with the X server, which the kernel otherwise
// handed over page by page while the first frame was drawn, 20 ms of the 30 between the map
// and that frame. Nothing is shown until the first frame is flushed.
void OverlayWindow::prepareBackingStore()
{
    create();
    QBackingStore* store = backingStore();
    if (!store)
        return;
    store->resize(size());
    store->beginPaint(QRegion(rect()));
    if (QPaintDevice* device = store->paintDevice()) {
        QPainter painter(device);
        painter.fillRect(rect(), Qt::black);
    }
    store->endPaint();
}

void OverlayWindow::makeKey()
{
    WindowLevel::makeKey(this);
    if (m_view && !m_view->textEditor())
        m_view->setFocus(Qt::ActiveWindowFocusReason);
    setKeyboardGrabbed(!(m_view && m_view->textEditor()));
}

void OverlayWindow::setKeyboardGrabbed(bool grabbed)
{
    // Only X has a keyboard grab to hold; elsewhere the focus alone brings the keys.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_wantsKeyboardGrab = grabbed;
    m_keyboardGrabAttempts = 0;
    if (grabbed)
        tryKeyboardGrab();
    else if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
}

void OverlayWindow::tryKeyboardGrab()
{
    QWidget* holder = QWidget::keyboardGrabber();
    if (holder && holder != this)
        m_wantsKeyboardGrab = false;  // another overlay became key meanwhile
    if (!m_wantsKeyboardGrab || holder == this || !isVisible())
        return;
    grabKeyboard();
    // The server refuses a grab for a window that is not mapped yet; a window ordered front
    // a moment ago may still be on its way.
    if (QWidget::keyboardGrabber() != this && ++m_keyboardGrabAttempts < kKeyboardGrabAttempts)
        QTimer::singleShot(kKeyboardGrabRetryMs, this, &OverlayWindow::tryKeyboardGrab);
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
    m_wantsKeyboardGrab = false;
    if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
    QWidget::hideEvent(event);
}

// The overlay shows no focus; the base class would repaint the whole display for it.
void OverlayWindow::focusInEvent(QFocusEvent* event)
{
    event->accept();
}

void OverlayWindow::focusOutEvent(QFocusEvent* event)
{
    event->accept();
}
