#include "capture/session/CaptureSession.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QScreen>
#include <QWidget>

#include "capture-core/PanelLayout.h"
#include "capture/annotations/AnnotationRenderer.h"
#include "capture/overlay/AnnotationTextEditor.h"
#include "capture/overlay/OverlayView.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/overlay/PreparedOverlays.h"
#include "capture/result-panel/ResultPanel.h"
#include "widgets/window-snap/SelectionResultSnapController.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "platform/MemoryTuning.h"
#include "platform/ScreenCoordinates.h"
#include "platform/WindowLevel.h"

using CaptureCore::Rect;

namespace {

double area(const Rect& rect)
{
    if (rect.isNull())
        return 0;
    return rect.width() * rect.height();
}

}  // namespace

CaptureSession::CaptureSession(std::vector<CaptureCore::DisplaySnapshot> snapshots,
    AnnotationPreferences& annotationPreferences, CaptureIntent intent, ShortcutConfiguration shortcuts,
    RecognizeFunction recognize, GenerateFunction generate, AISettingsFunction aiSettings, QObject* parent)
    : CaptureSessionControls(parent)
    , m_recognize(recognize ? std::move(recognize) : recognizeWith(nullptr))
    , m_generate(generate ? std::move(generate) : defaultGenerate())
    , m_aiSettings(aiSettings ? std::move(aiSettings) : aiSettingsFrom(nullptr))
    , m_snapshots(std::move(snapshots))
    , m_automaticExplanationPending(intent == CaptureIntent::explain)
    , m_shortcuts(std::move(shortcuts))
    , m_editor(annotationPreferences)
{ }

CaptureSession::~CaptureSession()
{
    // The owner finishes a session before releasing it; a session dropped while running
    // still takes its windows and its key monitor with it.
    removeKeyMonitor();
    for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays))
        delete overlay.data();
    delete m_toolbar.data();
    delete m_result.data();
    MemoryTuning::releaseOnWorker(std::move(m_snapshots));
    MemoryTuning::releaseOnWorker(std::move(m_savePng));
    if (m_cachedAnnotationSource)
        MemoryTuning::releaseOnWorker(std::move(m_cachedAnnotationSource->image));
}

CaptureToolbar* CaptureSession::toolbar() const
{
    return m_toolbar.data();
}

ResultPanel* CaptureSession::result() const
{
    return m_result.data();
}

QFileDialog* CaptureSession::savePanel() const
{
    return m_savePanel.data();
}

void CaptureSession::setShortcuts(const ShortcutConfiguration& shortcuts)
{
    m_shortcuts = shortcuts;
    if (m_toolbar)
        m_toolbar->updateShortcutTooltips();
}

void CaptureSession::setTourInteraction(std::optional<CaptureTourInteraction> interaction)
{
    m_tourInteraction = interaction;
    redrawOverlays();
}

void CaptureSession::setPracticeSelectionTarget(std::optional<CaptureCore::Rect> target)
{
    m_practiceSelectionTarget = target;
    redrawOverlays();
}

void CaptureSession::sendTourEvent(const CaptureTourEvent& event)
{
    if (onTourEvent)
        onTourEvent(event);
}

void CaptureSession::sendUsage(ProductUsageReporter::Counter counter)
{
    if (onUsage)
        onUsage(counter);
}

std::unique_ptr<SelectionResultSnapController> CaptureSession::makePairing(QWidget* panel)
{
    const QPointer<CaptureSession> session(this);
    auto selection = [session]() -> std::optional<Rect> {
        if (!session || session->m_ended || session->isSaving() || session->m_isConfiguring
            || !session->m_selection.isValid())
            return std::nullopt;
        return session->m_selection.rect();
    };
    auto visibleScreen = [session]() -> std::optional<Rect> {
        if (!session)
            return std::nullopt;
        return session->selectionScreenFrame();
    };
    return std::make_unique<SelectionResultSnapController>(panel, std::move(selection), std::move(visibleScreen));
}

// ---- Lifecycle -------------------------------------------------------------------------

void CaptureSession::adoptPreparedOverlays(std::unique_ptr<PreparedOverlays> prepared)
{
    if (!m_started)
        m_preparedOverlays = std::move(prepared);
}

void CaptureSession::start()
{
    if (m_started || m_ended)
        return;
    m_started = true;

    m_toolbar = new CaptureToolbar(this);

    const QPointer<CaptureSession> session(this);
    m_result = new ResultPanel([session] {
        // During the tour the panel is being read and must stay.
        if (!session || session->m_tourInteraction)
            return;
        session->cancelProcessing();
    });
    WindowLevel::apply(m_result, WindowLevel::kCapturePanel);

    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const std::unique_ptr<PreparedOverlays> prepared = std::move(m_preparedOverlays);
    for (const CaptureCore::DisplaySnapshot& snapshot : m_snapshots) {
        // The window titles itself, takes the overlay level and covers the snapshot's frame.
        OverlayWindow* overlay = prepared ? prepared->take(snapshot.frame()) : nullptr;
        if (overlay)
            overlay->attach(snapshot, this);
        else
            overlay = new OverlayWindow(snapshot, this);
        m_overlays.append(overlay);
        WindowLevel::orderFront(overlay);
    }

    // The key overlay: the one under the pointer, else the first.
    if (!m_overlays.isEmpty()) {
        const CaptureCore::Point mouse = coordinates.toModel(QPointF(QCursor::pos()));
        OverlayWindow* key = m_overlays.first();
        for (qsizetype i = 0; i < m_overlays.size() && i < qsizetype(m_snapshots.size()); ++i) {
            if (m_snapshots[size_t(i)].frame().contains(mouse)) {
                key = m_overlays[i];
                break;
            }
        }
        WindowLevel::orderFront(key);
        key->makeKey();
    }

    installKeyMonitor();
}

void CaptureSession::finish(bool pinned)
{
    if (m_ended)
        return;
    m_ended = true;

    if (m_resultPairing)
        m_resultPairing->invalidate();
    m_resultPairing.reset();
    if (m_explanationPairing)
        m_explanationPairing->invalidate();
    m_explanationPairing.reset();

    // The conversation panel stays on screen at the ordinary floating level.
    if (m_explanationPanel) {
        WindowLevel::apply(m_explanationPanel, WindowLevel::kFloating);
        if (m_restoreExplanationAfterSuspension)
            WindowLevel::orderFront(m_explanationPanel);
    }
    m_restoreExplanationAfterSuspension = false;
    m_suspendedKeyWindow = nullptr;
    m_explanationPanel = nullptr;

    finishTextEditingInOverlays(false);

    m_recognitionID = QUuid::createUuid();
    m_outputID = QUuid::createUuid();
    if (m_processingTask)
        m_processingTask->cancel();
    m_processingTask.reset();

    removeKeyMonitor();

    const QList<QPointer<OverlayWindow>> overlays = m_overlays;
    QList<QPointer<QWidget>> windows;
    if (m_toolbar)
        windows.append(m_toolbar.data());
    if (m_result)
        windows.append(m_result.data());
    m_result = nullptr;
    m_overlays.clear();
    // The composed selection is freed on a worker (a 100-megapixel selection is 400 MB), once
    // the windows below are gone: their buffers are unmapped on this thread.
    QImage cachedSource;
    if (m_cachedAnnotationSource)
        cachedSource = std::move(m_cachedAnnotationSource->image);
    m_cachedAnnotationSource.reset();
    AnnotationRenderer::resetPixelationCache();
    m_toolbar = nullptr;

    // Closed once, then released later: the caller may be one of these windows' handlers.
    // Out of sight at once; then the panels are closed before the overlays are released.
    // Closing a panel ends its X window, and a disposed overlay first has a worker wait for
    // the X server's answer to a round trip: closed after that, a panel's requests waited for
    // the connection until the answer came, 30 to 50 ms after a 10000 × 10000 save.
    for (const QPointer<OverlayWindow>& overlay : overlays) {
        if (overlay)
            overlay->hide();
    }
    for (const QPointer<QWidget>& window : std::as_const(windows)) {
        if (!window)
            continue;
        window->hide();
        window->close();
        window->deleteLater();
    }
    for (const QPointer<OverlayWindow>& overlay : overlays) {
        if (!overlay)
            continue;
        if (keepOverlay)
            keepOverlay(overlay.data());
        else
            overlay->dispose();
    }
    QList<QObject*> released;
    for (const QPointer<QWidget>& window : std::as_const(windows))
        released.append(window.data());
    if (!keepOverlay) {
        for (const QPointer<OverlayWindow>& overlay : overlays)
            released.append(overlay.data());
    }
    MemoryTuning::releaseOnWorkerAfter(released, std::move(cachedSource));

    if (onFinish)
        onFinish();
    if (!pinned)
        sendTourEvent(CaptureTourEvent::ended());
}

void CaptureSession::layoutToolbar()
{
    if (!m_selection.isValid() || m_ended || isSaving() || m_isConfiguring || !m_toolbar)
        return;
    const Rect selection = m_selection.rect();
    const Rect screen = selectionScreenFrame();
    const QSize natural = m_toolbar->naturalSize();
    const Rect frame = CaptureCore::PanelLayout::toolbar(
        selection, CaptureCore::Size {double(natural.width()), double(natural.height())}, screen);
    m_toolbar->setGeometry(ScreenCoordinates::current().toQt(frame).toRect());
    m_toolbar->orderFront();

    if (!m_mode || (*m_mode == ProcessMode::explain && onExplain))
        return;
    if (!m_result)
        return;
    m_result->present(selection, screen, frame);
    // A pairing that ended because its panel closed is built again for the panel shown now.
    if (!m_resultPairing || m_resultPairing->isInvalidated())
        m_resultPairing = makePairing(m_result);
}

void CaptureSession::redrawOverlays()
{
    for (const QPointer<OverlayWindow>& overlay : std::as_const(m_overlays)) {
        if (OverlayView* view = overlayView(overlay)) {
            view->setNeedsDisplay();
            view->invalidateCursorRects();
        }
    }
}

CaptureCore::Rect CaptureSession::selectionScreenFrame() const
{
    const QList<QScreen*> screens = ScreenCoordinates::screens();
    if (screens.isEmpty())
        return m_snapshots.empty() ? Rect::null() : m_snapshots.front().frame();
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    const Rect selection = m_selection.rect();
    QScreen* best = screens.first();
    double bestArea = -1;
    for (QScreen* screen : screens) {
        const double shared = area(coordinates.frame(screen).intersection(selection));
        // Strictly larger: on equal areas the earlier screen wins.
        if (shared > bestArea) {
            bestArea = shared;
            best = screen;
        }
    }
    return coordinates.visibleFrame(best);
}

CaptureCore::Rect CaptureSession::displayBounds() const
{
    Rect bounds = Rect::null();
    for (const CaptureCore::DisplaySnapshot& snapshot : m_snapshots)
        bounds = bounds.unionWith(snapshot.frame());
    return bounds;
}

// ---- Window helpers ----------------------------------------------------------------------

void CaptureSession::refreshToolbar()
{
    if (m_toolbar)
        m_toolbar->refresh();
}

void CaptureSession::orderToolbarOut()
{
    if (m_toolbar)
        m_toolbar->hide();
}

OverlayView* CaptureSession::overlayView(OverlayWindow* window) const
{
    return window ? window->overlayView() : nullptr;
}

void CaptureSession::finishTextEditingInOverlays(bool commit)
{
    // A view's finish reports back to the session; copy the list since that may redraw.
    const QList<QPointer<OverlayWindow>> overlays = m_overlays;
    for (const QPointer<OverlayWindow>& overlay : overlays) {
        if (OverlayView* view = overlayView(overlay))
            view->finishTextEditing(commit);
    }
}
