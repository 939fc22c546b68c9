/*
 * Shows an image in a floating window and runs the commands on it: zoom, copy, save, close. Input
 * reaches it through key events and through an event filter on the view and its resize overlay.
 * Copy and save run as coroutines that encode the PNG, then check that the pin still exists and is
 * open before touching it. Closing, sheets, moving, resizing, showing and hiding all end in
 * updateToolbar(), which decides from the current state whether the toolbar shows and where. A
 * large pin also has its first frame prepared on a worker, so the window may show later than
 * asked, and repaints may be held after that frame.
 */
#include "pins/PinWindow.h"

#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "capture-core/PanelLayout.h"
#include "capture-core/SnapshotError.h"
#include "widgets/TextViewKeyEquivalent.h"
#include "capture/display/DisplayCapture.h"
#include "capture/display/PinPlacement.h"
#include "capture/display/PngFileWriter.h"
#include "capture-core/PinGeometry.h"
#include "pins/PinPracticeInteractionObserver.h"
#include "pins/PinResizeOverlay.h"
#include "pins/PinToolbar.h"
#include "pins/PinView.h"
#include "platform/BackingStorePages.h"
#include "platform/CaptureImageBridge.h"
#include "platform/KeyCodeMapping.h"
#include "platform/PlatformError.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"
#include "shell/ImageSaveLocation.h"
#include "shell/LocalizedText.h"
#include "shell/PngFileName.h"
#include "widgets/CloseCommandMonitor.h"
#include "widgets/PngSaveDialog.h"

namespace {

// Key codes of the key equivalents (key positions).
constexpr uint16_t kKeyS = 1;
constexpr uint16_t kKeyC = 8;
constexpr uint16_t kKeyW = 13;
constexpr uint16_t kKey0 = 29;
constexpr uint16_t kKeyEscape = 53;

// The toolbar keeps this far inside the visible frame of the pin's screen, and this far from the pin.
constexpr double kToolbarScreenInsetPoints = 8;
constexpr double kToolbarGapPoints = 6;

// Turns a caught exception into the localized text that presentErrorSheet() shows.
QString describe(const std::exception& error)
{
    return bridgedPlatformError(error).localizedDescription();
}

}  // namespace

// The order matters: the view is made before setModelFrame() so that it is sized along with the
// window, and the backing store is prepared last, once both have their final size.
PinWindow::PinWindow(const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture)
    : QWidget(nullptr)
    , m_image(image)
    , m_originalSize(frame.standardized().size)
{
    setWindowTitle(localizedText(QStringLiteral("固定截图")));
    WindowLevel::apply(this, WindowLevel::kFloating);
    // Shown without taking the keyboard; a click makes it the key window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // zoom() reads this minimum back as its lower bound, so both limits come from the one
    // constant.
    setMinimumSize(int(kMinimumSidePoints), int(kMinimumSidePoints));
    setMouseTracking(true);

    m_view = new PinView(m_image, firstPicture, this);
    m_view->setAccessibleName(localizedText(
        QStringLiteral("固定截图。拖动移动，左右边缘调整宽度，上下边缘调整高度，四角等比缩放，双击或 Esc 关闭。")));
    m_view->setToolTip(
        localizedText(QStringLiteral("拖动边缘调整宽高 · 拖动四角等比缩放 · 双击关闭 · Ctrl+0 恢复原尺寸")));
    // The filter lets handleMousePress() see a press before the view does, so a secondary click or
    // a closing double click never starts a drag.
    m_view->installEventFilter(this);
    // The handles take presses at the edges: the context menu and the double click apply there too.
    m_view->resizeOverlay()->installEventFilter(this);
    // Focus given to the pin lands on the view; keys the view leaves unhandled travel up to the
    // pin's keyPressEvent().
    setFocusProxy(m_view);

    const CaptureCore::Rect standard = frame.standardized();
    // Fitting keeps the selection's centre, so a selection too large for the visible frame shrinks
    // about its middle.
    setModelFrame(fittedFrame(standard.size, CaptureCore::Point {standard.midX(), standard.midY()}));
    WindowLevel::setOnAllDesktops(this);
    prepareBackingStore();
}

// Drawing a large pin's first frame wrote every page of its new backing store (33 MB at 4K,
// shared with the X server), each stopping the interface thread to be faulted in, and then
// copied the picture into them: hundreds of milliseconds on a busy machine. A worker does both
// before the window shows (PinView::prepareFirstFrame).
void PinWindow::prepareBackingStore()
{
    // The choice is made on device pixels, not points: a pin of 1920 by 1080 at a ratio of 2
    // counts as 3840 by 2160.
    if (!PngEncoder::needsWorker((QSizeF(size()) * devicePixelRatioF()).toSize()))
        return;
    m_backingStorePreparation = m_view->prepareFirstFrame();
    // An invalid future means there was nothing to prepare; the pin then shows and paints in the
    // ordinary way.
    if (!m_backingStorePreparation.isValid())
        return;
    // Set even when the worker has already finished, because the first paint still sends the whole
    // frame to the server.
    m_awaitsFirstUpload = true;
    if (m_backingStorePreparation.isFinished())
        return;
    // The signal is connected before setFuture(), so a worker that finishes in between is not
    // missed.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (std::exchange(m_ordersFrontWhenPrepared, false) && !m_closed)
            WindowLevel::orderFront(this);
    });
    watcher->setFuture(m_backingStorePreparation);
}

// False too for a pin that never needed a worker, whose future stays invalid.
bool PinWindow::isPreparingFirstFrame() const
{
    return m_backingStorePreparation.isValid() && !m_backingStorePreparation.isFinished();
}

void PinWindow::setVisible(bool visible)
{
    // The worker writes into the backing store, which Qt resizes and paints into once the
    // window shows: shown by other means than orderFront, the window waits for it.
    if (visible)
        m_backingStorePreparation.waitForFinished();
    // Hiding does not wait for the worker.
    QWidget::setVisible(visible);
}

// Qt paints into a window's backing store only once the X server has read what was last sent
// from the part painted (a round trip on this thread, however long the server takes). After a
// large first frame (33 MB at 4K) the next paint, however small, waited tens of milliseconds
// there. Paints are held until a worker's round trip has seen the server read it.
void PinWindow::awaitFirstUpload()
{
    m_firstUpload = BackingStorePages::serverCaughtUp();
    if (!m_firstUpload.isValid() || m_firstUpload.isFinished())
        return;
    // Watches the round trip without blocking; until it finishes, event() holds back the update
    // requests.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Qt posts no other request until the one held has been handled.
        if (std::exchange(m_holdsUpdate, false))
            QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    watcher->setFuture(m_firstUpload);
}

bool PinWindow::event(QEvent* event)
{
    // Returning true swallows the request, so nothing is painted now. The flag is enough to
    // remember it, since one replayed request paints whatever has been marked dirty by then.
    if (event->type() == QEvent::UpdateRequest && m_firstUpload.isValid() && !m_firstUpload.isFinished()) {
        m_holdsUpdate = true;
        return true;
    }
    return QWidget::event(event);
}

// The worker writes into the backing store, which goes with the window.
PinWindow::~PinWindow()
{
    // This blocks until the worker is done. It must come first, before anything the worker writes
    // into is destroyed.
    m_backingStorePreparation.waitForFinished();
    // A pin dropped while its save dialog is open takes the dialog with it.
    delete m_savePanel.data();
    // Null after an ordinary close, since tearDown() has already let the toolbar go; deleting null
    // does nothing.
    delete m_toolbar.data();
}

PinToolbar* PinWindow::pinToolbar() const
{
    return m_toolbar.data();
}

PinResizeOverlay* PinWindow::resizeOverlay() const
{
    return m_view ? m_view->resizeOverlay() : nullptr;
}

QFileDialog* PinWindow::savePanel() const
{
    return m_savePanel.data();
}

CaptureCore::Rect PinWindow::fittedFrame(const CaptureCore::Size& size, const CaptureCore::Point& centre)
{
    return PinPlacement::fittedFrame(size, centre);
}

// Read back from the window's whole-number geometry, so a frame set with fractions comes back
// rounded.
CaptureCore::Rect PinWindow::modelFrame() const
{
    return ScreenCoordinates::current().toModel(QRectF(geometry()));
}

void PinWindow::setModelFrame(const CaptureCore::Rect& frame)
{
    setGeometry(ScreenCoordinates::current().toQt(frame).toRect());
    // Qt delays the resize event of a hidden widget until it shows. The view is therefore sized
    // here as well as in resizeEvent(), or the first frame would be prepared for the wrong size.
    if (m_view)
        m_view->setGeometry(rect());
    update();
}

// While the worker runs, the request is only noted, and the watcher made in prepareBackingStore()
// carries it out. Several requests in that time show the window once.
void PinWindow::orderFront()
{
    if (isPreparingFirstFrame()) {
        m_ordersFrontWhenPrepared = true;
        return;
    }
    WindowLevel::orderFront(this);
}

// ---- Zoom --------------------------------------------------------------------------------

void PinWindow::zoom(double factor)
{
    // The new frame keeps the old centre and proportions: a bounded factor of 1.5 takes 200 by 100
    // to 300 by 150. Fitting to the screen comes afterwards and may reduce that again.
    const CaptureCore::Rect frame = modelFrame();
    const double bounded = PinGeometry::boundedZoomFactor(
        factor, frame.size, CaptureCore::Size {double(minimumWidth()), double(minimumHeight())});
    setModelFrame(fittedFrame(CaptureCore::Size {frame.width() * bounded, frame.height() * bounded},
        CaptureCore::Point {frame.midX(), frame.midY()}));
}

// Returns to the first size but not the first place: the pin's present centre is kept. On a
// smaller screen fittedFrame() may still give less than the original size.
void PinWindow::restoreOriginalSize()
{
    const CaptureCore::Rect frame = modelFrame();
    setModelFrame(fittedFrame(m_originalSize, CaptureCore::Point {frame.midX(), frame.midY()}));
}

// ---- Mouse -------------------------------------------------------------------------------

bool PinWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The first frame goes to the X server as this paint's sync ends.
    if (watched == m_view && event->type() == QEvent::Paint && std::exchange(m_awaitsFirstUpload, false))
        QMetaObject::invokeMethod(this, [this] { awaitFirstUpload(); }, Qt::QueuedConnection);
    // A true result here stops the event before the view or the overlay sees it; other presses go
    // on to start a drag or a resize.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (handleMousePress(static_cast<QMouseEvent*>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool PinWindow::handleMousePress(QMouseEvent* event)
{
    // Control-click is the secondary click of one-button mice; Control is the Meta key here.
    const bool secondary = event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::MetaModifier));
    // Opens on the press, not the release. The pin is activated first because it was shown without
    // the keyboard.
    if (secondary && event->type() == QEvent::MouseButtonPress) {
        activateWindow();
        showContextMenu(event->globalPosition().toPoint());
        return true;
    }
    if (closesOnDoubleClick() && event->type() == QEvent::MouseButtonDblClick && event->button() == Qt::LeftButton) {
        // The observer can refuse the close. The double click is still consumed, so the view does
        // not take it for a press.
        if (practiceInteractionObserver && !practiceInteractionObserver->pinShouldClose(this))
            return true;
        close();
        return true;
    }
    return false;
}

void PinWindow::showContextMenu(const QPoint& globalPosition)
{
    // Built anew for each click and deleted when it closes. popup() returns at once, so the
    // commands run later, from the event loop.
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

QMenu* PinWindow::makeContextMenu()
{
    auto* menu = new QMenu(this);
    // The actions hold a guarded pointer, so one that fires after the pin is gone does nothing.
    const QPointer<PinWindow> pin(this);
    QAction* copyItem = menu->addAction(copyMenuTitle(), this, [pin] {
        if (pin)
            pin->copy();
    });
    copyItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    QAction* saveItem = menu->addAction(localizedText(QStringLiteral("保存图片…")), this, [pin] {
        if (pin)
            pin->saveImageAs();
    });
    saveItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    menu->addSeparator();
    QAction* toolbarItem = menu->addAction(localizedText(QStringLiteral("工具栏")), this, [pin] {
        if (pin)
            pin->toggleToolbar();
    });
    toolbarItem->setCheckable(true);
    // A checkable action flips its own mark when clicked, but the pin's flag decides:
    // toggleToolbar() flips that, and the next menu is built from it.
    toolbarItem->setChecked(m_toolbarEnabled);
    menu->addSeparator();
    QAction* closeItem = menu->addAction(localizedText(QStringLiteral("关闭")), this, [pin] {
        if (pin)
            pin->closePin();
    });
    closeItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // The menu's keys belong to the pin, which handles them itself.
    for (QAction* action : menu->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
    return menu;
}

// ---- Keys --------------------------------------------------------------------------------

void PinWindow::keyPressEvent(QKeyEvent* event)
{
    // A key that is not handled goes to QWidget, which ignores it so that it can propagate
    // further.
    if (performKeyEquivalent(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Keys are matched in order: Esc whatever the modifiers, then the A key through the text view
// helper, then the command keys by position. The helper may decline, in which case the later tests
// still run.
bool PinWindow::performKeyEquivalent(QKeyEvent* event)
{
    const std::optional<KeyCodeMapping::KeyStroke> stroke = KeyCodeMapping::keyStroke(*event);
    // Counts as handled even when closesOnEscape() is false and the pin stays open.
    if (stroke && stroke->keyCode == kKeyEscape) {
        cancelOperation();
        return true;
    }
    if (event->key() == Qt::Key_A && handleTextViewKeyEquivalent(event, this, QGuiApplication::clipboard()))
        return true;
    // Looks for the command bit alone, so further modifiers held with it do not prevent a match.
    if (!stroke || !(stroke->modifierBits & KeyCodeMapping::kCommandBit))
        return false;
    switch (stroke->keyCode) {
    case kKeyW:
        close();
        return true;
    case kKeyC:
        copyToGeneralPasteboard();
        return true;
    case kKeyS:
        presentSavePanel();
        return true;
    case kKey0:
        restoreOriginalSize();
        return true;
    default:
        return false;
    }
}

void PinWindow::cancelOperation()
{
    if (closesOnEscape())
        close();
}

// ---- Commands ----------------------------------------------------------------------------

void PinWindow::copy()
{
    copyToGeneralPasteboard();
}

void PinWindow::saveImageAs()
{
    presentSavePanel();
}

void PinWindow::closePin()
{
    close();
}

void PinWindow::toggleToolbar()
{
    m_toolbarEnabled = !m_toolbarEnabled;
    updateToolbar();
}

// Both are needed: the flag covers the sheets this class opens itself, from just before they open,
// and the monitor covers others attached to the window.
bool PinWindow::isCloseCommandEnabled() const
{
    return !m_presentingSheet && !CloseCommandMonitor::hasAttachedSheet(this);
}

void PinWindow::performClose()
{
    if (isCloseCommandEnabled())
        close();
}

QString PinWindow::copyMenuTitle() const
{
    return localizedText(QStringLiteral("复制图片"));
}

QString PinWindow::saveFileBaseName() const
{
    return localizedText(QStringLiteral("截图"));
}

// Throws instead of returning a null image, so callers can show the failure in their catch blocks
// and never encode an empty picture.
QImage PinWindow::exportImage() const
{
    if (m_image.isNull())
        throw CaptureCore::SnapshotError::allocation();
    return m_image;
}

void PinWindow::copyContents(QClipboard* clipboard) const
{
    writeImage(CaptureImageBridge::toCaptureImage(exportImage()), clipboard);
}

void PinWindow::copyToGeneralPasteboard()
{
    // Contents that are not a picture go to the clipboard synchronously, so success or failure is
    // known before this returns.
    if (!copiesPicture()) {
        try {
            copyContents(QGuiApplication::clipboard());
        } catch (const std::exception& error) {
            presentErrorSheet(describe(error));
            return;
        }
        if (m_toolbar)
            m_toolbar->showCopiedFeedback();
        return;
    }
    QImage image;
    try {
        image = exportImage();
    } catch (const std::exception& error) {
        presentErrorSheet(describe(error));
        return;
    }
    // Each copy takes a new number. If run 1 is still encoding when run 2 starts, run 1 finds 2 in
    // m_copyRun when it resumes and leaves the clipboard alone.
    copyPicture(QPointer<PinWindow>(this), std::move(image), ++m_copyRun);
}

// Static, with its arguments by value, because the coroutine can outlive both the caller and the
// pin; a reference or a bare `this` could dangle after the wait.
QCoro::Task<> PinWindow::copyPicture(QPointer<PinWindow> pin, QImage image, quint64 run)
{
    auto encoding = PngEncoder::encode(image, pin->m_pngEncoder);
    const QByteArray png = co_await encoding;
    // The pin may have been deleted during the wait, so the pointer is tested before any member is
    // read.
    if (!pin || pin->m_closed || pin->m_copyRun != run)
        co_return;
    try {
        // Throws when the PNG could not be made: then nothing would be there to paste.
        writeImage(CaptureImageBridge::toCaptureImage(image), png, QGuiApplication::clipboard());
    } catch (const std::exception& error) {
        pin->presentErrorSheet(describe(error));
        co_return;
    }
    // There is no toolbar until it has first been shown, so a copy by key may have nowhere to give
    // feedback.
    if (pin->m_toolbar)
        pin->m_toolbar->showCopiedFeedback();
}

// At most one save is under way per pin: an open dialog is brought forward, and a request made
// while the PNG is encoding is dropped.
void PinWindow::presentSavePanel()
{
    if (m_savePanel) {
        m_savePanel->raise();
        m_savePanel->activateWindow();
        return;
    }
    // During encoding there is no dialog yet for m_savePanel to point to, so this flag closes the
    // gap.
    if (m_encodingSave)
        return;
    QImage image;
    try {
        image = exportImage();
    } catch (const std::exception& error) {
        presentErrorSheet(describe(error));
        return;
    }
    encodeThenSave(QPointer<PinWindow>(this), std::move(image));
}

QCoro::Task<> PinWindow::encodeThenSave(QPointer<PinWindow> pin, QImage image)
{
    // Read through the pointer without a test: the caller is the live pin, and nothing has
    // suspended yet.
    pin->m_encodingSave = true;
    auto encoding = PngEncoder::encode(std::move(image), pin->m_pngEncoder);
    // The dialog is built while a worker encodes, should this be the first save.
    if (!encoding.isReady())
        PngSaveDialog::prepareAhead();
    const QByteArray png = co_await encoding;
    if (!pin)
        co_return;
    // Cleared before the early returns below, or a failed or abandoned save would block later
    // ones.
    pin->m_encodingSave = false;
    // A pin closed or hidden meanwhile gets neither a dialog nor an error.
    if (pin->m_closed || !pin->isVisible())
        co_return;
    // Empty bytes are how a failed encoding shows itself here; the user is told before being asked
    // for a file name.
    if (png.isEmpty()) {
        pin->presentErrorSheet(describe(CaptureCore::SnapshotError::allocation()));
        co_return;
    }
    pin->openSavePanel(png);
}

void PinWindow::openSavePanel(const QByteArray& png)
{
    auto* panel = PngSaveDialog::make(
        localizedText(QStringLiteral("保存图片")), saveFileBaseName() + QStringLiteral(".png"), this);
    panel->setWindowModality(Qt::WindowModal);
    m_savePanel = panel;

    // The dialog answers later, through finished. The lambda keeps its own share of the PNG bytes
    // until then, and guards both windows in case either has gone.
    const QPointer<PinWindow> pin(this);
    const QPointer<PngSaveDialog> weakPanel(panel);
    connect(panel, &QDialog::finished, this, [pin, weakPanel, png](int response) {
        if (!pin)
            return;
        // Stays empty unless the dialog was accepted and still exists; finishSaving() takes an
        // empty path as a cancel.
        QString path;
        if (response == QDialog::Accepted && weakPanel)
            path = weakPanel->pngPath();
        pin->finishSaving(response, path, png);
    });

    activateWindow();
    orderFront();
    // Before open(), so that the toolbar is hidden by the time the sheet appears.
    sheetWillBegin();
    panel->open();
}

// Runs for a cancel as well as an accept, and also when tearDown() rejects the dialog. The sheet
// state is therefore reset first, and only then does a closed or hidden pin return early.
void PinWindow::finishSaving(int response, const QString& path, const QByteArray& png)
{
    m_savePanel = nullptr;
    sheetDidEnd();
    if (!isVisible() || m_closed)
        return;
    activateWindow();
    orderFront();
    if (response != QDialog::Accepted || path.isEmpty())
        return;
    writeSavedFile(QPointer<PinWindow>(this), pngFilePath(path), png);
}

QCoro::Task<> PinWindow::writeSavedFile(QPointer<PinWindow> pin, QString path, QByteArray png)
{
    // The bytes are moved into the writer, but the path is kept, since it is needed after the wait
    // to remember the folder.
    auto writing = PngFileWriter::write(path, std::move(png));
    const std::optional<QString> failure = co_await writing;
    // No value means the write succeeded; otherwise the value is the message to show.
    if (!failure) {
        // Written: the folder is remembered even when the pin has closed meanwhile.
        ImageSaveLocation::shared().rememberSavedFile(QUrl::fromLocalFile(path));
        co_return;
    }
    if (pin && !pin->m_closed && pin->isVisible())
        pin->presentErrorSheet(*failure);
}

// Returns at once, with the alert still open. The alert deletes itself when closed, and its
// finished signal ends the sheet state begun here.
void PinWindow::presentErrorSheet(const QString& message)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::NoButton, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(localizedText(QStringLiteral("好")), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    const QPointer<PinWindow> pin(this);
    connect(alert, &QDialog::finished, this, [pin] {
        if (pin)
            pin->sheetDidEnd();
    });
    sheetWillBegin();
    alert->open();
}

// Paired with sheetDidEnd(): a sheet that began without ending would keep the toolbar hidden and
// the close command disabled.
void PinWindow::sheetWillBegin()
{
    m_presentingSheet = true;
    updateToolbar();
}

void PinWindow::sheetDidEnd()
{
    m_presentingSheet = false;
    updateToolbar();
}

// ---- Toolbar and lifecycle ------------------------------------------------------------------

void PinWindow::updateToolbar()
{
    // The whole decision is taken from state on each call, so callers change a flag or the
    // geometry and call this without saying what changed.
    const bool shows = m_toolbarEnabled && isVisible() && !m_closed && !m_presentingSheet
        && !CloseCommandMonitor::hasAttachedSheet(this);
    if (!shows) {
        if (m_toolbar)
            m_toolbar->hide();
        return;
    }
    // Made on first need and then reused; hiding keeps it.
    if (!m_toolbar)
        m_toolbar = new PinToolbar(this);

    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const CaptureCore::Rect frame = modelFrame();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without any screen, the pin's own frame stands in for the bounds.
    const CaptureCore::Rect bounds = (screen ? coordinates.visibleFrame(screen) : frame)
                                         .insetBy(kToolbarScreenInsetPoints, kToolbarScreenInsetPoints);
    const QSize size = m_toolbar->naturalSize();
    const double x = frame.midX() - size.width() / 2.0;
    // Model y points up, so minY is the pin's lower edge and this places the toolbar below it.
    // With a height of 40 and minY at 100, y is 54; with minY at 30 it is -16, and if the bounds
    // start at 8 the toolbar goes above the pin instead.
    double y = frame.minY() - kToolbarGapPoints - size.height();
    if (y < bounds.minY())
        y = frame.maxY() + kToolbarGapPoints;
    // Handles what the flip cannot: a pin near a side edge, or one so tall that there is no room
    // above it either.
    const CaptureCore::Rect placed = CaptureCore::PanelLayout::clamp(
        CaptureCore::Rect(x, y, size.width(), size.height()), bounds);
    m_toolbar->setGeometry(coordinates.toQt(placed).toRect());
    // Shown without the keyboard, above the pin.
    WindowLevel::orderFront(m_toolbar);
    m_toolbar->raise();
}

// Reached once, from closeEvent(), with m_closed already set, so nothing called from here can
// bring the toolbar back or start a write.
void PinWindow::tearDown()
{
    m_toolbarEnabled = false;
    updateToolbar();
    if (m_toolbar) {
        m_toolbar->close();
        m_toolbar->deleteLater();
        m_toolbar = nullptr;
    }
    // Rejecting emits finished, which leads into finishSaving(); that clears the pointer and stops
    // at m_closed.
    if (m_savePanel)
        m_savePanel->reject();
    // Last, because the owner lets go of the pin from this callback.
    if (onClose)
        onClose();
}

void PinWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // An ignored close leaves the pin open and untouched. The flag makes a second close harmless,
    // so onClose runs once.
    if (!event->isAccepted() || m_closed)
        return;
    // Set before tearDown(), because updateToolbar() and finishSaving() both test it on the way.
    m_closed = true;
    tearDown();
}

void PinWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Places the toolbar afresh, so it follows the pin through a drag and may change sides near
    // the screen's lower edge.
    updateToolbar();
}

void PinWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The view is still null for a resize that arrives while the constructor is running.
    if (m_view)
        m_view->setGeometry(rect());
    updateToolbar();
}

void PinWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // isVisible() is already true here, so an enabled toolbar appears together with the pin.
    updateToolbar();
}

void PinWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // isVisible() is already false here, so this hides the toolbar.
    updateToolbar();
}
