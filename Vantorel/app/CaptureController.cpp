#include "app/CaptureController.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/CaptureRouting.h"
#include "capture-core/SnapshotError.h"
#include "capture/overlay/OverlayWindow.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "onboarding/SpotlightRingWindow.h"
#include "pins/PinWindow.h"
#include "platform/MemoryTuning.h"
#include "platform/CaptureTimingLog.h"
#include "platform/ProcessInfo.h"
#include "platform/WindowLevel.h"
#include "usage/ProductUsageReporter.h"

namespace {

bool isOtherProcess(const ActiveWindow::Window& window)
{
    return !window.processID || *window.processID != ProcessInfo::currentProcessID();
}

}  // namespace

CaptureController::CaptureController(AppDelegate& delegate, Configuration configuration)
    : QObject(&delegate)
    , m_delegate(delegate)
    , m_configuration(std::move(configuration))
{
    Q_ASSERT(m_configuration.captureOperation && m_configuration.sessionFactory && m_configuration.captureFailureHandler
        && m_configuration.frontmostWindow && m_configuration.activateWindow && m_configuration.applicationState
        && m_configuration.recognitionWarmUp);
}

CaptureController::~CaptureController()
{
    if (m_captureTask)
        m_captureTask->cancel();
    // The running capture has no Qt parent.
    if (m_session) {
        m_session->onFinish = nullptr;
        delete m_session.data();
    }
}

// ---- Requests ----------------------------------------------------------------------------

void CaptureController::startCaptureTask(CaptureIntent intent)
{
    if (m_delegate.terminating() || m_captureTask)
        return;
    qCDebug(lcCaptureTiming, "capture requested");
    const std::optional<ActiveWindow::Window> frontmost = m_configuration.frontmostWindow();

    if (m_session) {
        const CaptureRouting::RunningSessionOutcome outcome = CaptureRouting::runningSessionOutcome(intent, true,
            m_session->isSaving(), m_session->isConfiguring(), m_session->hasExplanation(), m_practicePending);
        if (outcome == CaptureRouting::RunningSessionOutcome::keep)
            return;
        m_replacingSource = m_session->isConfiguring() || m_session->hasExplanation();
        endSession();
        m_replacingSource = false;
        if (outcome == CaptureRouting::RunningSessionOutcome::endOnly)
            return;
    }
    if (m_captureTask)
        return;

    m_previousApp = frontmost && isOtherProcess(*frontmost) ? frontmost : std::nullopt;
    qCDebug(lcCaptureTiming, "frontmost window read");
    // What was typed into a panel or a card is stored before the capture takes the screen.
    if (ConversationDesk* conversations = m_delegate.conversations())
        conversations->commitDrafts();
    qCDebug(lcCaptureTiming, "drafts committed");
    if (StatusBarController* statusBar = m_delegate.statusBar())
        statusBar->setAppearsDisabled(true);
    const CancellationToken task;
    m_captureTask = task;
    qCDebug(lcCaptureTiming, "capture task starting");
    runCaptureTask(QPointer<CaptureController>(this), intent, task);
}

void CaptureController::cancelCaptureTask()
{
    if (m_captureTask)
        m_captureTask->cancel();
}

QCoro::Task<> CaptureController::runCaptureTask(
    QPointer<CaptureController> controller, CaptureIntent intent, CancellationToken task)
{
    if (!controller)
        co_return;
    std::exception_ptr failure;
    try {
        task.throwIfCancelled();
        // A practice capture frames the first-launch guide's card, which must be on screen
        // first: without it the capture is abandoned.
        if (controller->m_practicePending) {
            QCoro::Task<> prepare = FirstLaunchGuideWindow::prepareForPracticeCapture(
                QPointer<FirstLaunchGuideWindow>(controller->m_delegate.onboarding().firstLaunchGuide()), task);
            co_await std::move(prepare);
            if (!controller)
                co_return;
            task.throwIfCancelled();
        }
        // Kept apart from the controller, which may be gone when the capture returns.
        const CaptureOperation capture = controller->m_configuration.captureOperation;
        std::vector<CaptureCore::DisplaySnapshot> snapshots = co_await capture(task);
        if (!controller)
            co_return;
        task.throwIfCancelled();
        if (controller->m_delegate.terminating())
            throw TaskCancelled();
        if (snapshots.empty())
            throw CaptureCore::SnapshotError::empty();
        GlobalShortcutController* shortcuts = controller->m_delegate.shortcuts();
        const ShortcutConfiguration configuration = shortcuts ? shortcuts->configuration()
                                                              : ShortcutConfiguration::standard();
        CaptureSession* session = controller->m_configuration.sessionFactory(
            std::move(snapshots), intent, configuration);
        if (session) {
            // A capture that made no windows while it ran starts from the kept ones.
            if (!controller->m_preparedOverlays)
                controller->m_preparedOverlays = std::move(controller->m_keptOverlays);
            session->adoptPreparedOverlays(std::move(controller->m_preparedOverlays));
            controller->installSessionCallbacks(session);
            controller->m_session = session;
            qCDebug(lcCaptureTiming, "session starting");
            session->start();
            qCDebug(lcCaptureTiming, "session started: overlays shown");
            if (controller && controller->m_practicePending) {
                controller->m_practicePending = false;
                controller->m_delegate.onboarding().startPractice();
            }
        }
    } catch (const TaskCancelled&) {
        // A cancelled capture shows nothing.
    } catch (...) {
        failure = std::current_exception();
    }
    if (!controller)
        co_return;
    if (failure) {
        controller->m_practicePending = false;
        if (!task.isCancelled())
            controller->showCaptureFailure(failure);
    } else if (task.isCancelled()) {
        controller->m_practicePending = false;
    }
    if (controller && controller->m_captureTask == task)
        controller->endCaptureTask();
}

void CaptureController::prepareOverlays(const std::vector<CaptureCore::Rect>& frames)
{
    if (!m_captureTask)
        return;
    if (!m_preparedOverlays)
        m_preparedOverlays = m_keptOverlays ? std::move(m_keptOverlays) : std::make_unique<PreparedOverlays>();
    m_preparedOverlays->prepare(frames);
    qCDebug(lcCaptureTiming, "overlay windows prepared");
}

void CaptureController::expireKeptOverlaysLater()
{
    if (!m_keptOverlays)
        return;
    if (!m_keptOverlaysExpiry) {
        m_keptOverlaysExpiry = new QTimer(this);
        m_keptOverlaysExpiry->setSingleShot(true);
        // A capture running when it fires has taken the windows: nothing is left to release.
        connect(m_keptOverlaysExpiry, &QTimer::timeout, this, [this] {
            if (m_keptOverlays)
                m_keptOverlays->releaseBuffers();
        });
    }
    m_keptOverlaysExpiry->start(m_configuration.keptOverlayBuffersLifetime);
}

void CaptureController::endCaptureTask()
{
    // Windows made for a capture that failed or was cancelled are never shown; where overlay
    // windows are kept, they wait for the next capture.
    if (keepsOverlayWindows() && !m_keptOverlays)
        m_keptOverlays = std::move(m_preparedOverlays);
    m_preparedOverlays.reset();
    expireKeptOverlaysLater();
    m_captureTask.reset();
    if (StatusBarController* statusBar = m_delegate.statusBar())
        statusBar->setAppearsDisabled(false);
}

void CaptureController::showCaptureFailure(const std::exception_ptr& error)
{
    m_configuration.captureFailureHandler(error);
}

// ---- The session's callbacks ---------------------------------------------------------------

void CaptureController::installSessionCallbacks(CaptureSession* session)
{
    const QPointer<CaptureController> controller(this);
    const QPointer<AppDelegate> delegate(&m_delegate);
    const QPointer<CaptureSession> weakSession(session);
    session->onUsage = [delegate](ProductUsageReporter::Counter counter) {
        if (delegate)
            delegate->usageReporter().record(counter);
    };
    session->onFinish = [controller, weakSession] {
        if (controller)
            controller->sessionFinished(weakSession.data());
    };
    session->onPin = [delegate](const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture) {
        if (delegate)
            delegate->pinBoard().presentPin(image, frame, firstPicture);
    };
    session->onSignInRequired = [delegate] {
        if (delegate)
            delegate->showSignInWindow();
    };
    session->onTourEvent = [delegate](const CaptureTourEvent& event) {
        if (delegate)
            delegate->onboarding().tourSteps().handleTourEvent(event);
    };
    if (keepsOverlayWindows()) {
        session->keepOverlay = [controller](OverlayWindow* window) {
            if (!controller) {
                window->dispose();
                return;
            }
            if (!controller->m_keptOverlays)
                controller->m_keptOverlays = std::make_unique<PreparedOverlays>();
            controller->m_keptOverlays->keep(window);
            controller->expireKeptOverlaysLater();
        };
    }
    // The recogniser gets ready only when the user reaches for text: most captures are copied,
    // saved or pinned, and starting the recognition helper for them cost its memory for nothing.
    session->onTextWanted = [controller] {
        if (controller)
            controller->m_configuration.recognitionWarmUp->textWanted();
    };
    m_delegate.installConversationCallbacks(session);
}

void CaptureController::sessionFinished(CaptureSession* finished)
{
    m_configuration.recognitionWarmUp->captureEnded();
    if (!finished || m_session == finished)
        m_session = nullptr;
    // Released later: the session is still on the call stack. Its frames are freed with it,
    // and the heap's free memory then goes back to the system.
    if (finished) {
        QObject::connect(finished, &QObject::destroyed, [] { MemoryTuning::releaseFreeMemory(); });
        finished->deleteLater();
    }
    // The conversation windows go back to their level, even when a new capture replaces this
    // one: it may fail or be cancelled.
    ConversationDesk* conversations = m_delegate.conversations();
    if (conversations)
        conversations->restoreWindowLevels();
    if (m_replacingSource)
        return;
    // After an explanation the user goes on with the conversation rather than with the
    // application before; a card already on the desktop does not keep the keyboard.
    if (finished && finished->hasExplanation() && conversations && conversations->hasVisibleWindow())
        return;
    if (m_previousApp && isOtherProcess(*m_previousApp))
        m_configuration.activateWindow(m_previousApp->id);
}

void CaptureController::endSession()
{
    if (!m_session)
        return;
    if (QFileDialog* panel = m_session->savePanel())
        panel->reject();
    if (m_session)
        m_session->finish(false);
}

// ---- Suspension while a delegate window is open ---------------------------------------------

void CaptureController::suspendCaptureForWindow(DelegateWindow window)
{
    if (DelegateWindowRule::suspendsCapture(window))
        suspendCaptureForWindow();
}

void CaptureController::suspendCaptureForWindow()
{
    if (TourSummaryWindow* summary = m_delegate.onboarding().tourSummary())
        summary->close();
    cancelCaptureTask();
    if (m_delegate.terminating())
        return;
    // The tour's scrims and ring would cover the window, and its steps need the capture in front:
    // the tour ends with its practice capture (the guide stays, and starts it again).
    OnboardingSpotlightTour* tour = m_delegate.onboarding().spotlightTour();
    CaptureSession* practice = m_delegate.onboarding().practiceSession();
    if (tour && tour->isActive() && practice && practice == m_session) {
        tour->exit(false);
        return;
    }
    if (m_session)
        m_session->beginConfiguring();
}

void CaptureController::resumeCaptureAfterWindow()
{
    if (m_delegate.terminating() || !DelegateWindowRule::captureMayResume(m_delegate.openDelegateWindows()))
        return;
    if (m_session && m_session->isConfiguring() && !m_session->ended()) {
        m_session->setConfiguring(false);
        m_session->resumeFromSuspension();
    }
}

void CaptureController::delegateWindowClosed(DelegateWindow window)
{
    if (m_delegate.terminating())
        return;
    FirstLaunchGuideWindow* guide = m_delegate.onboarding().firstLaunchGuide();
    if (DelegateWindowRule::bringsGuideBackOnClose(window) && guide && !guide->isClosed()) {
        guide->show();
        guide->raise();
        WindowLevel::makeKey(guide);
    }
    resumeCaptureAfterWindow();
}

void CaptureController::tearDownCaptureAndPins()
{
    cancelCaptureTask();
    endSession();
    if (PinProcessingController* processing = m_delegate.pinProcessing())
        processing->cancel();
    m_delegate.pinBoard().closePins();
}
