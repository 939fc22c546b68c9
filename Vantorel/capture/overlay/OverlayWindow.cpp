#include "capture/overlay/OverlayWindow.h"

#include <QBackingStore>
#include <QFocusEvent>
#include <QFutureWatcher>
#include <QHideEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "platform/BackingStorePages.h"
#include "platform/MemoryTuning.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "platform/WindowSystemBackend.h"
#include "shell/LocalizedText.h"

namespace {

constexpr int kKeyboardGrabAttempts = 20;
constexpr int kKeyboardGrabRetryMs = 50;

// Whether a new backing store's pixels are memory of this process that nobody reads before the
// window's first flush, so that a worker can fault its pages in meanwhile: a native Wayland
// client's shared-memory buffer until it is attached, and the offscreen platform's image.
bool populatesBuffersOnWorker()
{
    return WindowSystemBackend::current().capabilities().populatesNewBuffersOnWorker;
}

const QImage* backingStoreImage(QBackingStore* store)
{
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    const auto* image = static_cast<const QImage*>(device);
    return image->isNull() ? nullptr : image;
}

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
    // The backing store is unmapped with the window: never while its pages are being freed or
    // faulted in.
    if (m_backingStoreRelease.isValid())
        m_backingStoreRelease.waitForFinished();
    if (m_backingStorePopulation.isValid())
        m_backingStorePopulation.waitForFinished();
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
    connect(watcher, &QFutureWatcher<void>::finished, this,
        [this] { BackingStorePages::deleteWhenServerIsQuiet(this); });
    watcher->setFuture(m_backingStoreRelease);
}

void OverlayWindow::setVisible(bool visible)
{
    // Its backing store's pages may be gone: a disposed overlay is never painted again.
    if (visible && m_disposed)
        return;
    // The worker writes into the new buffer: it is done before anything paints there (it
    // finished long ago unless the window was made just now).
    if (visible && m_backingStorePopulation.isValid())
        m_backingStorePopulation.waitForFinished();
    QWidget::setVisible(visible);
}

// The window's backing store is made before the window is mapped, its pages faulted in: at
// 3840 × 2160 it is 33 MB, which the kernel otherwise hands over page by page while the first
// frame is drawn. On X (memory shared with the server) it is written once here, black, which
// took 20 ms of the 30 between the map and the first frame. As a native Wayland client a worker
// faults the new buffer's pages in, while the screens are copied: written here, two outputs'
// buffers held the interface thread for tens of milliseconds each on a busy machine. Nothing is
// shown until the first frame is flushed, which paints the whole buffer.
void OverlayWindow::prepareBackingStore()
{
    m_backingStoreReleased = false;
    create();
    QBackingStore* store = backingStore();
    if (!store)
        return;
    store->resize(size());
    if (populatesBuffersOnWorker()) {
        // An empty region: the buffer is made and nothing is painted (a painted region of a
        // buffer with alpha is cleared first, which would write every page on this thread).
        store->beginPaint(QRegion());
        if (const QImage* image = backingStoreImage(store)) {
            auto* bits = const_cast<uchar*>(image->constBits());
            const auto bytes = std::size_t(image->sizeInBytes());
            if (m_backingStorePopulation.isValid())
                m_backingStorePopulation.waitForFinished();
            m_backingStorePopulation = QtConcurrent::run(
                [bits, bytes] { MemoryTuning::faultInPages(bits, bytes, MemoryTuning::FirstTouch::writeZero); });
        }
        store->endPaint();
        return;
    }
    store->beginPaint(QRegion(rect()));
    if (QPaintDevice* device = store->paintDevice()) {
        QPainter painter(device);
        painter.fillRect(rect(), Qt::black);
    }
    store->endPaint();
}

void OverlayWindow::releaseBackingStore()
{
    if (m_disposed || m_backingStoreReleased || isVisible())
        return;
    QBackingStore* store = backingStore();
    if (!store)
        return;
    if (m_backingStorePopulation.isValid())
        m_backingStorePopulation.waitForFinished();
    m_backingStoreReleased = true;
    // A buffer of one pixel in place of the screen-sized ones: the backing store frees its
    // buffers of another size that the compositor is done with, which for a hidden window are
    // all of them.
    store->resize(QSize(1, 1));
    store->beginPaint(QRegion());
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
    // Only some window systems have a keyboard grab to hold; elsewhere the focus alone brings
    // the keys.
    if (!WindowSystemBackend::current().capabilities().keyboardGrab)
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
