// Capture dispatch and pins: where each capture request goes, the capture task that freezes
// the displays and starts the session, the session's callbacks, the list of pins, and the
// ends and suspensions of a capture when the displays change, the application loses the
// keyboard or a settings-like window opens.
#include "app/AppDelegate.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "account-web/SignInWindow.h"
#include "app/CaptureRouting.h"
#include "capture-core/SnapshotError.h"
#include "capture/annotations/AnnotationPreferences.h"
#include "capture/display/DisplayCapture.h"
#include "capture/overlay/OverlayWindow.h"
#include "capture/overlay/PreparedOverlays.h"
#include "capture/session/CaptureSession.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "onboarding/SpotlightRingWindow.h"
#include "pins/PinWindow.h"
#include "platform/MemoryTuning.h"
#include "platform/ProcessInfo.h"
#include "platform/WindowLevel.h"
#include "platform/WindowSystemBackend.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "usage/ProductUsageReporter.h"

namespace {

bool isOtherProcess(const ActiveWindow::Window& window)
{
    return !window.processID || *window.processID != ProcessInfo::currentProcessID();
}

}  // namespace

void AppDelegate::installCaptureDefaults()
{
    if (!m_captureOperation) {
        Q_ASSERT_X(m_platform.displayCapture, "AppDelegate", "the default capture needs a display capture");
        // The overlays' windows are made while the screens are copied.
        m_captureOperation = [backend = m_platform.displayCapture, delegate = QPointer<AppDelegate>(this)](
                                 CancellationToken token) {
            return captureDisplays(backend, std::move(token), [delegate](const std::vector<CaptureCore::Rect>& frames) {
                if (delegate)
                    delegate->prepareOverlays(frames);
            });
        };
    }
    if (!m_sessionFactory) {
        m_sessionFactory = [engine = m_platform.textRecognition, aiSettings = m_aiSettings](
                               std::vector<CaptureCore::DisplaySnapshot> snapshots, CaptureIntent intent,
                               const ShortcutConfiguration& shortcuts) {
            return new CaptureSession(std::move(snapshots), AnnotationPreferences::shared(), intent, shortcuts,
                CaptureSession::recognizeWith(engine), {}, CaptureSession::aiSettingsFrom(aiSettings));
        };
    }
    if (!m_recognitionWarmUp)
        m_recognitionWarmUp = std::make_unique<TextRecognitionWarmUp>(m_platform.textRecognition);
    if (!m_frontmostWindow)
        m_frontmostWindow = &ActiveWindow::current;
    if (!m_activateWindow)
        m_activateWindow = &ActiveWindow::activate;
    if (!m_applicationState)
        m_applicationState = &QGuiApplication::applicationState;
    if (!m_pinProcessing) {
        m_pinProcessing = new PinProcessingController(
            {ProcessingRun::recognizeWith(m_platform.textRecognition), ProcessingRun::defaultGenerate(),
                ProcessingRun::aiSettingsFrom(m_aiSettings)},
            this);
        const QPointer<AppDelegate> delegate(this);
        m_pinProcessing->onUsage = [delegate](ProductUsageReporter::Counter counter) {
            if (delegate)
                delegate->m_usageReporter->record(counter);
        };
        m_pinProcessing->onExplain = [delegate](const QImage& image, const CaptureCore::Rect& frame,
                                         const CaptureCore::Size& originalSize) {
            if (const QPointer<AppDelegate> d = delegate)
                d->explainPin(image, frame, originalSize);
        };
        m_pinProcessing->onSignInRequired = [delegate] {
            if (delegate)
                delegate->showSignInWindow();
        };
        m_pinProcessing->onTextProcessing = [delegate] {
            if (const QPointer<AppDelegate> d = delegate; d && d->m_conversations)
                d->m_conversations->coordinator().resetCurrentConversation();
        };
    }
    if (!m_registerHotKey) {
        Q_ASSERT_X(m_platform.hotKeys, "AppDelegate", "the default hot keys need a hot-key backend");
        m_registerHotKey = [backend = m_platform.hotKeys](ShortcutAction action, uint16_t keyCode,
                               uint64_t modifierBits, GlobalShortcutController::Handler handler) {
            return HotKey::registration(keyCode, modifierBits, std::move(handler), *backend, action);
        };
    }
}

QList<PinWindow*> AppDelegate::pins() const
{
    QList<PinWindow*> open;
    for (const QPointer<PinWindow>& pin : m_pins) {
        if (pin)
            open.append(pin.data());
    }
    return open;
}

// ---- Requests ----------------------------------------------------------------------------

void AppDelegate::startCapture()
{
    routeCaptureRequest(CaptureIntent::capture, false);
}

void AppDelegate::performShortcutAction(ShortcutAction action)
{
    if (!m_startupPerformed || !m_shortcuts) {
        m_pendingShortcutActions.append(action);
        return;
    }
    m_shortcuts->performAction(action);
}

void AppDelegate::startExplanation()
{
    routeCaptureRequest(CaptureIntent::explain, false);
}

void AppDelegate::routeCaptureRequest(CaptureIntent intent, bool captureShortcut)
{
    // A new capture or explanation leaves the tour summary behind.
    if (m_tourSummary)
        m_tourSummary->close();
    CaptureRouting::RequestState state;
    state.intent = intent;
    state.captureShortcut = captureShortcut;
    state.pinCoachActive = m_pinPracticeCoach && m_pinPracticeCoach->isActive();
    state.pinCoachHasPin = state.pinCoachActive && m_pinPracticeCoach->pin();
    state.tourActive = m_spotlightTour && m_spotlightTour->isActive();
    state.tourAtClickAI = state.tourActive && m_spotlightTour->step() == TourStep::clickAI;
    state.tourHasRing = state.tourActive && m_spotlightTour->ringWindow();
    state.tourHasCapture = state.tourActive && m_practiceSession && !m_practiceSession->ended()
        && !m_practiceSession->isConfiguring();
    state.onboardingPending = isOnboardingPending();
    state.guideIsKeyWindow = m_welcome && m_welcome->isActiveWindow();
    state.terminating = m_terminating;
    state.permissionWindowReopening = isPermissionWindowReopening();
    state.captureTaskRunning = m_captureTask.has_value();
    state.sessionRunning = !m_session.isNull();
    state.sessionSaving = m_session && m_session->isSaving();

    switch (CaptureRouting::route(state)) {
    case CaptureRouting::Route::ignore:
        return;
    case CaptureRouting::Route::focusPinCoach:
        showFirstLaunchGuide(false);
        return;
    case CaptureRouting::Route::endStrandedTour:
        if (m_spotlightTour)
            m_spotlightTour->exit(false);
        // Without the tour the request takes its ordinary way (to the guide while onboarding).
        if (!m_spotlightTour || !m_spotlightTour->isActive())
            routeCaptureRequest(intent, captureShortcut);
        return;
    case CaptureRouting::Route::pulseTourRing:
        if (m_spotlightTour && m_spotlightTour->ringWindow())
            m_spotlightTour->ringWindow()->pulseAttention();
        return;
    case CaptureRouting::Route::routeToGuide:
        showFirstLaunchGuide(false);
        if (m_welcome) {
            if (captureShortcut)
                m_welcome->startTourIfReady();
            else
                m_welcome->highlightNextAction();
        }
        return;
    case CaptureRouting::Route::explainTourPractice:
        if (m_session && m_session->selection().isValid() && !m_session->ended() && !m_session->isSaving()
            && !m_session->isConfiguring()) {
            m_session->setAutomaticExplanationPending(false);
            m_session->process(ProcessMode::explain);
        }
        return;
    case CaptureRouting::Route::explainInSession:
        // The session explains its selection, or the next one the user makes.
        if (m_session && m_session->requestExplanation())
            return;
        startCaptureTask(intent);
        return;
    case CaptureRouting::Route::startCapture:
        startCaptureTask(intent);
        return;
    }
}

void AppDelegate::startCaptureTask(CaptureIntent intent)
{
    if (m_terminating || m_captureTask)
        return;
    const std::optional<ActiveWindow::Window> frontmost = m_frontmostWindow();

    if (m_session) {
        const CaptureRouting::RunningSessionOutcome outcome = CaptureRouting::runningSessionOutcome(intent, true,
            m_session->isSaving(), m_session->isConfiguring(), m_session->hasExplanation(), m_pendingSpotlightTour);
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
    // What was typed into a panel or a card is stored before the capture takes the screen.
    if (m_conversations)
        m_conversations->commitDrafts();
    if (m_statusBar)
        m_statusBar->setAppearsDisabled(true);
    const CancellationToken task;
    m_captureTask = task;
    runCaptureTask(QPointer<AppDelegate>(this), intent, task);
}

QCoro::Task<> AppDelegate::runCaptureTask(QPointer<AppDelegate> delegate, CaptureIntent intent, CancellationToken task)
{
    if (!delegate)
        co_return;
    std::exception_ptr failure;
    try {
        task.throwIfCancelled();
        // A practice capture frames the first-launch guide's card, which must be on screen
        // first: without it the capture is abandoned.
        if (delegate->m_pendingSpotlightTour) {
            QCoro::Task<> prepare = FirstLaunchGuideWindow::prepareForPracticeCapture(delegate->m_welcome, task);
            co_await std::move(prepare);
            if (!delegate)
                co_return;
            task.throwIfCancelled();
        }
        // Kept apart from the delegate, which may be gone when the capture returns.
        const CaptureOperation capture = delegate->m_captureOperation;
        std::vector<CaptureCore::DisplaySnapshot> snapshots = co_await capture(task);
        if (!delegate)
            co_return;
        task.throwIfCancelled();
        if (delegate->m_terminating)
            throw TaskCancelled();
        if (snapshots.empty())
            throw CaptureCore::SnapshotError::empty();
        const ShortcutConfiguration shortcuts = delegate->m_shortcuts ? delegate->m_shortcuts->configuration()
                                                                      : ShortcutConfiguration::standard();
        CaptureSession* session = delegate->m_sessionFactory(std::move(snapshots), intent, shortcuts);
        if (session) {
            // A capture that made no windows while it ran starts from the kept ones.
            if (!delegate->m_preparedOverlays)
                delegate->m_preparedOverlays = std::move(delegate->m_keptOverlays);
            session->adoptPreparedOverlays(std::move(delegate->m_preparedOverlays));
            delegate->installSessionCallbacks(session);
            delegate->m_session = session;
            const QPointer<CaptureSession> started(session);
            session->start();
            // Every capture may read text (its toolbar offers OCR and translation, and an
            // explanation reads the text of a picture it does not send): the recogniser gets
            // ready while the user selects. A capture that ended as it started has nothing to
            // read.
            if (delegate && started && !started->ended())
                delegate->m_recognitionWarmUp->captureStarted();
            if (delegate && delegate->m_pendingSpotlightTour) {
                delegate->m_pendingSpotlightTour = false;
                delegate->startPractice();
            }
        }
    } catch (const TaskCancelled&) {
        // A cancelled capture shows nothing.
    } catch (...) {
        failure = std::current_exception();
    }
    if (!delegate)
        co_return;
    if (failure) {
        delegate->m_pendingSpotlightTour = false;
        if (!task.isCancelled())
            delegate->showCaptureFailure(failure);
    } else if (task.isCancelled()) {
        delegate->m_pendingSpotlightTour = false;
    }
    if (delegate && delegate->m_captureTask == task)
        delegate->endCaptureTask();
}

// Only as a native Wayland client: on X the backing stores are memory shared with the X server,
// which a capture's end hands back (OverlayWindow::dispose) rather than holding it while idle.
bool AppDelegate::keepsOverlayWindows() const
{
    return m_keepsOverlayWindows.value_or(WindowSystemBackend::current().capabilities().keepsOverlayWindows);
}

void AppDelegate::prepareOverlays(const std::vector<CaptureCore::Rect>& frames)
{
    if (!m_captureTask)
        return;
    if (!m_preparedOverlays)
        m_preparedOverlays = m_keptOverlays ? std::move(m_keptOverlays) : std::make_unique<PreparedOverlays>();
    m_preparedOverlays->prepare(frames);
}

void AppDelegate::expireKeptOverlaysLater()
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
    m_keptOverlaysExpiry->start(m_keptOverlayBuffersLifetime);
}

void AppDelegate::endCaptureTask()
{
    // Windows made for a capture that failed or was cancelled are never shown; where overlay
    // windows are kept, they wait for the next capture.
    if (keepsOverlayWindows() && !m_keptOverlays)
        m_keptOverlays = std::move(m_preparedOverlays);
    m_preparedOverlays.reset();
    expireKeptOverlaysLater();
    m_captureTask.reset();
    if (m_statusBar)
        m_statusBar->setAppearsDisabled(false);
}

void AppDelegate::showCaptureFailure(const std::exception_ptr& error)
{
    if (m_captureFailureHandler) {
        m_captureFailureHandler(error);
        return;
    }
    const CaptureFailureDescription description = captureFailureMessage(error);
    if (description.isPermission) {
        showScreenRecordingPermission();
        return;
    }
    // The alert is shown, not run: the capture task ends at once, so the status item comes
    // back and new capture requests are served while the alert waits to be read.
    auto* alert = new QMessageBox(QMessageBox::Warning, description.title, description.title);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(description.message);
    alert->addButton(localizedText(QStringLiteral("知道了")), QMessageBox::AcceptRole);
    alert->show();
    alert->raise();
    alert->activateWindow();
}

// ---- The session's callbacks ---------------------------------------------------------------

void AppDelegate::installSessionCallbacks(CaptureSession* session)
{
    const QPointer<AppDelegate> delegate(this);
    const QPointer<CaptureSession> weakSession(session);
    session->onUsage = [delegate](ProductUsageReporter::Counter counter) {
        if (delegate)
            delegate->m_usageReporter->record(counter);
    };
    session->onFinish = [delegate, weakSession] {
        if (delegate)
            delegate->sessionFinished(weakSession.data());
    };
    session->onPin = [delegate](const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture) {
        if (delegate)
            delegate->presentPin(image, frame, firstPicture);
    };
    session->onSignInRequired = [delegate] {
        if (delegate)
            delegate->showSignInWindow();
    };
    session->onTourEvent = [delegate](const CaptureTourEvent& event) {
        if (delegate)
            delegate->handleTourEvent(event);
    };
    if (keepsOverlayWindows()) {
        session->keepOverlay = [delegate](OverlayWindow* window) {
            if (!delegate) {
                window->dispose();
                return;
            }
            if (!delegate->m_keptOverlays)
                delegate->m_keptOverlays = std::make_unique<PreparedOverlays>();
            delegate->m_keptOverlays->keep(window);
            delegate->expireKeptOverlaysLater();
        };
    }
    installConversationCallbacks(session);
}

void AppDelegate::sessionFinished(CaptureSession* finished)
{
    m_recognitionWarmUp->captureEnded();
    if (!finished || m_session == finished)
        m_session = nullptr;
    // Released later: the session is still on the call stack. Its frames are freed with it,
    // and the heap's free memory then goes back to the system.
    if (finished) {
        QObject::connect(finished, &QObject::destroyed, [] { MemoryTuning::releaseFreeMemory(); });
        finished->deleteLater();
    }
    if (m_replacingSource)
        return;
    if (m_conversations) {
        m_conversations->restoreWindowLevels();
        // The user goes on with the conversation rather than with the application before.
        if (m_conversations->hasVisibleWindow())
            return;
    }
    if (m_previousApp && isOtherProcess(*m_previousApp))
        m_activateWindow(m_previousApp->id);
}

void AppDelegate::endSession()
{
    if (!m_session)
        return;
    if (QFileDialog* panel = m_session->savePanel())
        panel->reject();
    if (m_session)
        m_session->finish(false);
}

// ---- Pins --------------------------------------------------------------------------------

void AppDelegate::presentPin(const QImage& image, const CaptureCore::Rect& frame, const QImage& firstPicture)
{
    auto* pin = new PinWindow(image, frame, firstPicture);
    const QPointer<AppDelegate> delegate(this);
    const QPointer<PinWindow> weakPin(pin);
    pin->onProcess = [delegate, weakPin](ProcessMode mode) {
        if (delegate && delegate->m_pinProcessing && weakPin)
            delegate->m_pinProcessing->process(mode, weakPin);
    };
    pin->onClose = [delegate, weakPin] {
        if (delegate) {
            delegate->m_pins.removeIf(
                [&weakPin](const QPointer<PinWindow>& entry) { return entry.isNull() || entry == weakPin; });
        }
        // Released later: the pin is closing from one of its own handlers.
        if (weakPin)
            weakPin->deleteLater();
    };
    m_pins.append(pin);
    pin->orderFront();
    m_usageReporter->record(ProductUsageReporter::Counter::pin);
}

void AppDelegate::closePins()
{
    const QList<QPointer<PinWindow>> open = m_pins;
    for (const QPointer<PinWindow>& pin : open) {
        if (pin)
            pin->close();
    }
    // The conversation cards pinned to the desktop close with them; while quitting they stay
    // stored for the next launch and go with the coordinator.
    if (m_conversations && !m_terminating)
        m_conversations->closeReadingCards();
}

// ---- Display changes, deactivation and suspension -------------------------------------------

void AppDelegate::observeScreensAndActivation()
{
    for (QScreen* screen : QGuiApplication::screens())
        observeScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        observeScreen(screen);
        screenChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { screenChanged(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { screenChanged(); });

    m_deactivationTimer = new QTimer(this);
    m_deactivationTimer->setSingleShot(true);
    m_deactivationTimer->setInterval(kDeactivationDebounceMs);
    connect(m_deactivationTimer, &QTimer::timeout, this, [this] {
        if (m_applicationState() != Qt::ApplicationActive)
            deactivated();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
}

void AppDelegate::observeScreen(QScreen* screen)
{
    if (screen)
        connect(screen, &QScreen::geometryChanged, this, [this] { screenChanged(); });
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    if (!m_deactivationTimer)
        return;
    if (state == Qt::ApplicationActive) {
        m_deactivationTimer->stop();
        return;
    }
    // Only the keyboard leaving a running capture counts; focus passing among the capture's
    // own windows comes back before the timer runs out.
    if (m_session && !m_session->ended())
        m_deactivationTimer->start();
}

void AppDelegate::screenChanged()
{
    if (m_statusBar)
        m_statusBar->refreshIcon();
    if (m_captureTask)
        m_captureTask->cancel();
    endSession();
    if (m_conversations)
        m_conversations->screenParametersChanged();
}

void AppDelegate::deactivated()
{
    // The practice capture and its tour stay: the guide, the tour's own windows or another
    // program may take the keyboard while the user follows the steps.
    if (m_pendingSpotlightTour || (m_spotlightTour && m_spotlightTour->isActive()))
        return;
    if (!m_session || m_session->isSaving() || m_session->isConfiguring())
        return;
    endSession();
}

void AppDelegate::suspendCaptureForWindow(DelegateWindow window)
{
    if (DelegateWindowRule::suspendsCapture(window))
        suspendCaptureForWindow();
}

void AppDelegate::suspendCaptureForWindow()
{
    if (m_tourSummary)
        m_tourSummary->close();
    if (m_captureTask)
        m_captureTask->cancel();
    if (m_terminating)
        return;
    // The tour's scrims and ring would cover the window, and its steps need the capture in front:
    // the tour ends with its practice capture (the guide stays, and starts it again).
    if (m_spotlightTour && m_spotlightTour->isActive() && m_practiceSession && m_practiceSession == m_session) {
        m_spotlightTour->exit(false);
        return;
    }
    if (m_session)
        m_session->beginConfiguring();
}

void AppDelegate::resumeCaptureAfterWindow()
{
    if (m_terminating || !DelegateWindowRule::captureMayResume(openDelegateWindows()))
        return;
    if (m_session && m_session->isConfiguring() && !m_session->ended()) {
        m_session->setConfiguring(false);
        m_session->resumeFromSuspension();
    }
}

void AppDelegate::delegateWindowClosed(DelegateWindow window)
{
    if (m_terminating)
        return;
    if (DelegateWindowRule::bringsGuideBackOnClose(window) && m_welcome && !m_welcome->isClosed()) {
        m_welcome->show();
        m_welcome->raise();
        WindowLevel::makeKey(m_welcome);
    }
    resumeCaptureAfterWindow();
}

QList<DelegateWindow> AppDelegate::openDelegateWindows() const
{
    QList<DelegateWindow> open;
    if (m_shortcutSettings)
        open.append(DelegateWindow::settings);
    if (m_aboutWindow)
        open.append(DelegateWindow::about);
    if (m_permissionWindow)
        open.append(DelegateWindow::permission);
    if (m_signInWindow)
        open.append(DelegateWindow::signIn);
    if (m_welcome)
        open.append(DelegateWindow::guide);
    return open;
}

void AppDelegate::tearDownCaptureAndPins()
{
    if (m_captureTask)
        m_captureTask->cancel();
    endSession();
    if (m_pinProcessing)
        m_pinProcessing->cancel();
    closePins();
}
