// The application delegate's first launch and onboarding tour: the onboarding keys, the
// first-launch guide and its callbacks, the spotlight tour's steps over the practice capture,
// the pin coach and the tour summary.

#include <cmath>

#include <QFileDialog>
#include <QGuiApplication>

#include "app/AppDelegate.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "onboarding/OnboardingKeys.h"
#include "onboarding/PinPracticeCoachWindow.h"
#include "onboarding/SpotlightRingWindow.h"
#include "onboarding/TourEventRules.h"
#include "platform/ProcessInfo.h"
#include "platform/ScreenCoordinates.h"
#include "platform/SystemLogger.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

namespace {

// Handed to the guide together with the check. `verifyCaptureAccess` has no time limit of its own.
constexpr double kAccessVerificationTimeoutSeconds = 8;

// Either sign is enough. A program running on the xcb platform inside a session whose
// `XDG_SESSION_TYPE` is "wayland" still counts as Wayland, and so does a platform name such as
// "wayland-egl".
bool isWaylandSession()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

QRectF toQt(const CaptureCore::Rect& rect)
{
    return ScreenCoordinates::current().toQt(rect);
}

}  // namespace

// ---- Onboarding keys ---------------------------------------------------------------------

bool AppDelegate::isOnboardingPending() const
{
    return OnboardingKeys::isPending(m_showsFirstLaunchGuideOnLaunch, OnboardingKeys::read(m_defaults));
}

// The new keys are derived from the stored ones, so the current state is read first and then
// written back.
void AppDelegate::markOnboardingCompleted()
{
    OnboardingKeys::write(m_defaults, OnboardingKeys::completed(OnboardingKeys::read(m_defaults)));
}

// ---- The guide ---------------------------------------------------------------------------

void AppDelegate::showFirstLaunchGuide(bool mustVerifyAccess)
{
    // The shortcut controller is required because the guide's options are filled from its
    // configuration.
    if (terminating() || isPermissionWindowReopening() || !m_shortcuts)
        return;
    // A running pin practice takes precedence over the guide: its pin and its coach window are
    // brought forward and no guide opens. The pin is raised first so that the coach window, placed
    // afterwards, ends up in front of it.
    if (m_pinPracticeCoach && m_pinPracticeCoach->isActive()) {
        if (PinWindow* pin = m_pinPracticeCoach->pin()) {
            pin->orderFront();
            WindowLevel::makeKey(pin);
        }
        m_pinPracticeCoach->positionCoachWindow();
        if (m_pinPracticeCoach->coachWindow())
            WindowLevel::orderFront(m_pinPracticeCoach->coachWindow());
        return;
    }
    OnboardingKeys::write(m_defaults, OnboardingKeys::guideShown(OnboardingKeys::read(m_defaults)));
    // An open guide is reused with its permission state refreshed. The options it was built with
    // stay, so `mustVerifyAccess` has no effect on this path.
    if (m_welcome) {
        m_welcome->refreshPermissionState();
        m_welcome->show();
        m_welcome->raise();
        WindowLevel::makeKey(m_welcome);
        return;
    }
    if (m_tourSummary)
        m_tourSummary->close();

    FirstLaunchGuideWindow::Options options;
    options.captureBinding = m_shortcuts->configuration().capture;
    options.shortcutAvailable = m_shortcutAvailable;
    options.language = launchInterfaceLanguage();
    const QPointer<AppDelegate> delegate(this);
    // A preset `guidePermissionGranted` wins. Otherwise the answer comes from
    // `m_capturePermitted`, and permission counts as granted when that is not set; with the
    // delegate gone the answer is false.
    options.permissionGranted = guidePermissionGranted ? guidePermissionGranted : [delegate] {
        return delegate && (!delegate->m_capturePermitted || delegate->m_capturePermitted());
    };
    options.verifyAccess = guideVerifyAccess ? guideVerifyAccess : [delegate] { return verifyCaptureAccess(delegate); };
    options.mustVerifyAccess = mustVerifyAccess;
    options.accessVerificationTimeoutSeconds = kAccessVerificationTimeoutSeconds;
    options.waylandSession = isWaylandSession();
    options.repairedShortcut = m_repairedCaptureShortcut;
    auto* guide = new FirstLaunchGuideWindow(std::move(options));
    guide->setAttribute(Qt::WA_DeleteOnClose);
    guide->onStartTour = [delegate] {
        if (delegate)
            delegate->guideRequestedTour();
    };
    guide->onRepairShortcut = [delegate] {
        if (delegate)
            delegate->guideRequestedShortcutRepair();
    };
    guide->onDismiss = [delegate](bool) {
        if (delegate)
            delegate->guideDismissed();
    };
    m_welcome = guide;
    guide->show();
    guide->raise();
    WindowLevel::makeKey(guide);
    // Uptime is in seconds and the fraction of a millisecond is cut off: a launch at 10.0 and a
    // guide at 12.3456 give 2345 ms.
    const qint64 elapsedMs = qint64(std::trunc((ProcessInfo::systemUptime() - m_launchStartedAt) * 1000));
    lifecycleLogger().info(
        "Welcome visible after %ld ms; permissionReady=%{bool}d", {elapsedMs, guide->isPermissionReady()});
}

// Access is proved by taking a real capture: at least one display snapshot means yes, while an
// empty result or an exception means no. The snapshots are discarded.
QCoro::Task<bool> AppDelegate::verifyCaptureAccess(QPointer<AppDelegate> delegate)
{
    if (!delegate || !delegate->capture().captureOperation())
        co_return false;
    // Copied out before the wait, because the delegate may be destroyed while the capture is
    // running.
    const CaptureOperation capture = delegate->capture().captureOperation();
    const CancellationToken token;
    try {
        const std::vector<CaptureCore::DisplaySnapshot> snapshots = co_await capture(token);
        co_return !snapshots.empty();
    } catch (...) {
        co_return false;
    }
}

// Decides whether the guide appears at launch: stored conversations complete the onboarding
// without it, otherwise the shortcuts are repaired and the guide opens. Each wait can outlast the
// delegate or let a window or capture open, so the conditions are checked again after every one.
QCoro::Task<> AppDelegate::runFirstLaunchCheck(QPointer<AppDelegate> delegate)
{
    // Takes a plain pointer and does not test it, so the caller must have checked the delegate
    // first.
    const auto blocked = [](const AppDelegate* d) {
        return d->terminating() || DelegateWindowRule::anyHoldsFirstLaunchGuide(d->openDelegateWindows())
            || d->capture().session() || d->capture().hasCaptureTask();
    };
    if (!delegate || !delegate->isOnboardingPending() || blocked(delegate))
        co_return;
    // Unset and false both lead to the history check. Once the guide is in progress, stored
    // conversations no longer complete the onboarding, so a tour interrupted earlier is offered
    // again.
    if (OnboardingKeys::read(delegate->m_defaults).inProgress != true) {
        // An existing user (a migrated or kept history) has stored conversations: the first
        // page of the history says so. A history that cannot be read counts as none.
        bool hasHistory = false;
        try {
            if (delegate->m_firstLaunchHistoryCheck) {
                // The callable is copied before it is awaited, so it outlives a delegate destroyed
                // during the wait. The loader below is copied for the same reason.
                const std::function<QCoro::Task<bool>()> check = delegate->m_firstLaunchHistoryCheck;
                hasHistory = co_await check();
            } else if (delegate->m_loadHistoryPage) {
                const ConversationHistoryBrowserController::Load load = delegate->m_loadHistoryPage;
                // One summary is enough to tell whether there is any history, so the page is
                // limited to a single entry.
                const QList<ConversationSummary> page = co_await load(QString(), 1, 0);
                hasHistory = !page.isEmpty();
            }
        } catch (...) {
            hasHistory = false;
        }
        if (!delegate)
            co_return;
        // The keys and the windows are read again because the guide or a capture may have been
        // opened by hand during the wait. In that case the onboarding is not marked completed, and
        // the check below decides whether to go on.
        if (hasHistory && !delegate->terminating() && !delegate->m_welcome && !delegate->capture().session()
            && OnboardingKeys::read(delegate->m_defaults).inProgress != true) {
            delegate->markOnboardingCompleted();
            co_return;
        }
    }
    if (blocked(delegate))
        co_return;
    // The guide says which shortcut was taken and where it moved: known once the desktop has
    // answered the registrations and the repair's.
    co_await GlobalShortcutController::untilAnswered(delegate->m_shortcuts, kShortcutAnswersBound);
    if (!delegate || !delegate->m_shortcuts || blocked(delegate))
        co_return;
    // The binding and the failure state must be taken before the repair, which can change both.
    const ShortcutBinding before = delegate->m_shortcuts->configuration().capture;
    const bool captureTaken = delegate->m_shortcuts->failedActions().contains(ShortcutAction::capture);
    delegate->m_shortcuts->repairDefaultShortcuts();
    co_await GlobalShortcutController::untilAnswered(delegate->m_shortcuts, kShortcutAnswersBound);
    if (!delegate || !delegate->m_shortcuts || blocked(delegate))
        co_return;
    const ShortcutBinding after = delegate->m_shortcuts->configuration().capture;
    // The guide reports a moved shortcut only when all three hold: capture had failed, its binding
    // changed, and the new binding did not fail. If the repair left the binding as it was, or the
    // new one failed too, nothing is recorded.
    if (captureTaken && !(before == after)
        && !delegate->m_shortcuts->failedActions().contains(ShortcutAction::capture)) {
        delegate->m_repairedCaptureShortcut = after.displayText();
    }
    // Passed on before the guide opens, whether or not the repair changed anything.
    delegate->propagateShortcuts();
    delegate->showFirstLaunchGuide(false);
}

// Refused while a capture is being taken or saved. Otherwise it ends a running tour, brings up the
// guide and starts a capture of the screen on which the practice takes place.
void AppDelegate::guideRequestedTour()
{
    if (terminating() || isPermissionWindowReopening() || m_capture->hasCaptureTask()
        || (m_capture->session() && m_capture->session()->isSaving()))
        return;
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    showFirstLaunchGuide(false);
    // `showFirstLaunchGuide` can return without a guide, for instance when a pin practice is
    // active. The practice needs the guide's card on screen, so no capture starts then.
    if (m_welcome && m_welcome->isVisible()) {
        // Set before the task starts, so that dismissing the guide meanwhile is recognized as
        // abandoning the practice and cancels the task.
        m_capture->setPracticeCapturePending(true);
        m_capture->startCaptureTask(CaptureIntent::capture);
    }
}

// The settings window has to be shown first, since the recording runs in the settings it creates.
// If none came up, the request ends there.
void AppDelegate::guideRequestedShortcutRepair()
{
    showSettingsWindow();
    if (m_shortcutSettings)
        m_shortcutSettings->startRecording(ShortcutAction::capture);
}

// Only a pending practice capture is cancelled; an ordinary capture task is left running. The tour
// is left with false because the guide is already closing and must not be closed again by
// `tourDidExit`.
void AppDelegate::guideDismissed()
{
    if (m_capture->practiceCapturePending()) {
        m_capture->setPracticeCapturePending(false);
        m_capture->cancelCaptureTask();
    }
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    m_welcome = nullptr;
}

// ---- The tour ----------------------------------------------------------------------------

void AppDelegate::startPractice()
{
    // Without a capture session there is nothing to practise on, so the user is taken back to the
    // guide.
    if (!m_capture->session()) {
        showFirstLaunchGuide(false);
        return;
    }
    // The first step points at a card inside the guide. If the guide is hidden or gone, the
    // capture is ended below and the guide is shown again.
    if (m_welcome && m_welcome->isVisible()) {
        const QPointer<AppDelegate> delegate(this);
        // Remembered apart from the controller's current session, so that `tourDidExit` cleans up
        // exactly the session the practice began with.
        m_practiceSession = m_capture->session();
        // The practice explains in a practice conversation of the coordinator, where the tour
        // follows its progress. Until the history has opened there is no coordinator, and the
        // capture explains in its own result panel.
        if (!m_conversations) {
            m_capture->session()->onExplain = nullptr;
            m_capture->session()->onExplainReopen = nullptr;
            m_capture->session()->onTextProcessing = nullptr;
        }
        m_spotlightTour = std::make_unique<OnboardingSpotlightTour>(launchInterfaceLanguage());
        m_spotlightTour->onExit = [delegate](bool userInitiated) {
            if (delegate)
                delegate->tourDidExit(userInitiated);
        };
        showPracticeCardStep();
        lifecycleLogger().info("Practice started with selection spotlight");
        return;
    }
    m_capture->endSession();
    showFirstLaunchGuide(false);
}

// Switches a step's restrictions together: what the session accepts, the mark of a rejected
// practice selection, which is cleared for each new step, and the one toolbar target. An empty
// `guided` lifts the restriction to a single button.
void AppDelegate::setTourInteraction(
    std::optional<CaptureTourInteraction> interaction, const std::optional<QString>& guided)
{
    if (!m_capture->session())
        return;
    m_capture->session()->setTourInteraction(interaction);
    m_capture->session()->setRejectedPracticeSelection(false);
    if (CaptureToolbar* toolbar = m_capture->session()->toolbar())
        toolbar->setGuidedTarget(guided);
}

// Also the way back when the event rules ask for the card again. The card's rectangle is in Qt
// screen coordinates: the spotlight uses it as it is, while the session needs it in model
// coordinates.
void AppDelegate::showPracticeCardStep()
{
    if (!m_spotlightTour || !m_welcome)
        return;
    const QRectF card = m_welcome->practiceCardScreenRect();
    if (m_capture->session()) {
        setTourInteraction(CaptureTourInteraction::selection(), std::nullopt);
        m_capture->session()->setPracticeSelectionTarget(ScreenCoordinates::current().toModel(card));
    }
    const TourStepPresentation step = TourSteps::presentation(TourStep::selectPracticeCard);
    m_spotlightTour->showStep(TourStep::selectPracticeCard, card, step.inset, step.dim, localizedText(step.title),
        localizedText(step.detail));
}

// Shared by all steps that wait for a click on a toolbar button. It returns false if the step
// could not be shown. A negative `inset` selects the step's own value and an empty `title` the
// step's own title, so only the retry step passes others.
bool AppDelegate::presentClickStep(TourStep stepValue, const QString& detail, const QString& nextTitle,
    std::function<void()> onNext, double inset, const QString& title)
{
    if (!m_spotlightTour || !m_spotlightTour->isActive() || !m_capture->session() || !m_capture->session()->toolbar())
        return false;
    const TourStepPresentation step = TourSteps::presentation(stepValue);
    // The button is revealed before anything else changes: when it cannot be, the method leaves
    // with the previous step's interaction and guided target intact.
    const std::optional<CaptureCore::Rect> button = m_capture->session()->toolbar()->revealButton(step.guidedTarget);
    if (!button)
        return false;
    setTourInteraction(step.interaction, step.guidedTarget);
    m_spotlightTour->showStep(stepValue, toQt(*button), inset >= 0 ? inset : step.inset, step.dim,
        title.isEmpty() ? localizedText(step.title) : title, detail, nextTitle, std::move(onNext));
    return true;
}

void AppDelegate::showArrowToolStep()
{
    presentClickStep(TourStep::pickArrowTool, localizedText(TourSteps::presentation(TourStep::pickArrowTool).detail));
}

void AppDelegate::showRectangleToolStep()
{
    presentClickStep(
        TourStep::pickRectangleTool, localizedText(TourSteps::presentation(TourStep::pickRectangleTool).detail));
}

// Frames the whole selection instead of a button, and clears the guided target so the toolbar no
// longer points at the tool just picked. The session's interaction stays as the click step set it.
void AppDelegate::showDrawingStep(TourStep stepValue)
{
    if (!m_spotlightTour || !m_capture->session())
        return;
    const TourStepPresentation step = TourSteps::presentation(stepValue);
    if (CaptureToolbar* toolbar = m_capture->session()->toolbar())
        toolbar->setGuidedTarget(std::nullopt);
    m_spotlightTour->showStep(stepValue, toQt(m_capture->session()->selection().rect()), step.inset, step.dim,
        localizedText(step.title), localizedText(step.detail));
}

void AppDelegate::showProcessingStep(ProcessMode mode)
{
    const TourStep step = TourSteps::processingClickStep(mode);
    presentClickStep(step, localizedText(TourSteps::presentation(step).detail));
}

// The callout names the explain shortcut only when it is registered. If the shortcut failed,
// another text is used that takes no shortcut.
void AppDelegate::showExplainStep()
{
    if (!m_shortcuts)
        return;
    const bool registered = !m_shortcuts->failedActions().contains(ShortcutAction::explain);
    const QString detail = registered
        ? localizedText(TourSteps::explainDetail(true), {m_shortcuts->configuration().explain.displayText()})
        : localizedText(TourSteps::explainDetail(false));
    presentClickStep(TourStep::clickAI, detail);
}

void AppDelegate::showPinStep()
{
    if (!m_shortcuts || !m_spotlightTour || !m_capture->session() || !m_capture->session()->toolbar())
        return;
    // Tested before the practice is ended below: if the pin button cannot be revealed, the
    // practice conversation goes on.
    if (!m_capture->session()->toolbar()->revealButton(QStringLiteral("capture.pin")))
        return;
    if (m_conversations)
        m_conversations->endPractice();
    const QString detail = localizedText(TourSteps::pinDetail(), {m_shortcuts->configuration().pin.displayText()});
    // The overlay gets the focus only if the step was really shown.
    if (presentClickStep(TourStep::clickPin, detail) && m_capture->session())
        m_capture->session()->focusOverlayAtSelection();
}

// Points at the same button as the first attempt, so the user can run the processing again. The
// callout's own button skips it and goes on as if the result had been read.
void AppDelegate::showRetryStep(ProcessMode mode)
{
    const TourCalloutTexts texts = TourSteps::retryTexts(mode);
    const QPointer<AppDelegate> delegate(this);
    presentClickStep(
        TourSteps::processingClickStep(mode), localizedText(texts.detail), localizedText(texts.button),
        [delegate, mode] {
            if (delegate)
                delegate->advanceAfterReading(mode);
        },
        TourSteps::kRetryButtonInset, localizedText(texts.title));
}

// Called with `withTexts` false to frame the panel alone and with true to add the callout, whose
// button leads to the next step. Without a result panel nothing changes.
void AppDelegate::openResultReading(ProcessMode mode, bool withTexts)
{
    if (!m_spotlightTour || !m_capture->session() || !m_capture->session()->result())
        return;
    setTourInteraction(CaptureTourInteraction::reading(), TourSteps::kReadingGuidedTarget);
    ResultPanel* panel = m_capture->session()->result();
    // Closing the panel now would take away what the tour is pointing at. `tourDidExit` enables
    // the button again.
    if (panel->closeButton())
        panel->closeButton()->setEnabled(false);
    const TourStep step = TourSteps::processingReadingStep(mode);
    if (!withTexts) {
        m_spotlightTour->showReading(step, panel);
        return;
    }
    const TourCalloutTexts texts = TourSteps::readingTexts(mode);
    const QPointer<AppDelegate> delegate(this);
    m_spotlightTour->showReading(step, panel, localizedText(texts.title), localizedText(texts.detail),
        localizedText(texts.button), [delegate, mode] {
            if (delegate)
                delegate->advanceAfterReading(mode);
        });
}

// Where the rules name translation as the next step it is shown; every other answer leads to the
// explain step.
void AppDelegate::advanceAfterReading(ProcessMode mode)
{
    if (TourEventRules::stepAfterReading(mode) == TourStep::clickTranslation)
        showProcessingStep(ProcessMode::translate);
    else
        showExplainStep();
}

// Receives the capture's events and turns each into the next step. Explain runs are handled
// directly here; the remaining events go through `TourEventRules`, which picks a reaction that the
// switch carries out.
void AppDelegate::handleTourEvent(const CaptureTourEvent& event)
{
    if (!m_spotlightTour || !m_spotlightTour->isActive())
        return;
    const std::optional<TourStep> step = m_spotlightTour->step();
    // The practice explains in the capture's own result panel (startPractice): its explain run
    // is the practice's progress.
    const bool explainRun = event.mode == ProcessMode::explain
        && (event.kind == CaptureTourEvent::Kind::processingStarted
            || event.kind == CaptureTourEvent::Kind::processingFinished);
    // A tour without a current step matches neither value, so its explain events fall through to
    // the rules.
    if (explainRun && (step == TourStep::clickAI || step == TourStep::waitingAI)) {
        QWidget* panel = m_capture->session() ? m_capture->session()->result() : nullptr;
        if (event.kind == CaptureTourEvent::Kind::processingStarted) {
            setTourInteraction(CaptureTourInteraction::reading(), TourSteps::kReadingGuidedTarget);
            // The step has to be set first, because `handlePracticeProgress` ignores any progress
            // outside `waitingAI`.
            m_spotlightTour->setStep(TourStep::waitingAI);
            handlePracticeProgress(TourPracticeProgress::generating, panel);
        } else {
            // Set here as well, so a run that finishes while the step is still `clickAI` is not
            // ignored. Success is reported as answered, failure as unavailable.
            m_spotlightTour->setStep(TourStep::waitingAI);
            handlePracticeProgress(
                event.succeeded ? TourPracticeProgress::answered : TourPracticeProgress::unavailable, panel);
        }
        return;
    }

    // The rules see only this snapshot, so a condition they need must be added here.
    TourEventContext context;
    context.tourActive = true;
    context.step = step;
    context.sessionRunning = m_capture->session() != nullptr;
    context.resultPanelPresent = m_capture->session() && m_capture->session()->result();
    context.guideExists = !m_welcome.isNull();
    context.pinsPresent = !m_pinBoard->pins().isEmpty();
    const TourReaction reaction = TourEventRules::react(event, context);
    using R = TourReaction::Kind;
    switch (reaction.kind) {
    case R::none:
        return;
    case R::showArrowToolStep:
        showArrowToolStep();
        return;
    case R::showDrawArrowStep:
        showDrawingStep(TourStep::drawArrow);
        return;
    case R::showRectangleToolStep:
        showRectangleToolStep();
        return;
    case R::showDrawRectangleStep:
        showDrawingStep(TourStep::drawRectangle);
        return;
    case R::showProcessingStep:
        showProcessingStep(reaction.mode);
        return;
    case R::openReading:
        openResultReading(reaction.mode, false);
        return;
    case R::showReadingResult:
        openResultReading(reaction.mode, true);
        return;
    case R::showRetry:
        showRetryStep(reaction.mode);
        return;
    case R::waitForExplanation:
        setTourInteraction(CaptureTourInteraction::reading(), TourSteps::kReadingGuidedTarget);
        m_spotlightTour->setStep(TourStep::waitingAI);
        return;
    case R::showPracticeCard:
        showPracticeCardStep();
        return;
    case R::finishTour:
        finishTour();
        return;
    // False means the user did not ask to leave, so `tourDidExit` keeps the guide open.
    case R::exitTour:
        m_spotlightTour->exit(false);
        return;
    }
}

// Fed both by the coordinator's practice conversation and by explain runs in the capture's result
// panel. Progress that comes late, after the tour has moved on or ended, is dropped.
void AppDelegate::handlePracticeProgress(TourPracticeProgress progress, QWidget* panel)
{
    if (!m_spotlightTour || m_spotlightTour->step() != TourStep::waitingAI)
        return;
    // Without a panel to read (the explanation never started) the toolbar carries the callout.
    QWidget* read = panel ? panel
                          : (m_capture->session() ? static_cast<QWidget*>(m_capture->session()->toolbar()) : nullptr);
    if (!read)
        return;
    const TourCalloutTexts texts = TourSteps::practiceProgressTexts(progress);
    // An empty title means this progress has nothing to say yet: the panel is framed without a
    // callout, so there is no button to go on with.
    if (texts.title.isEmpty()) {
        m_spotlightTour->showReading(TourStep::waitingAI, read);
        return;
    }
    const QPointer<AppDelegate> delegate(this);
    m_spotlightTour->showReading(TourStep::waitingAI, read, localizedText(texts.title), localizedText(texts.detail),
        localizedText(texts.button), [delegate] {
            if (delegate)
                delegate->showPinStep();
        });
}

// Leaves the tour for the pin practice. The last pin on the board is picked up first and held by a
// guarded pointer, as the pin may close while the tour is being taken down.
void AppDelegate::finishTour()
{
    const QPointer<PinWindow> pin = m_pinBoard->pins().isEmpty() ? nullptr : m_pinBoard->pins().last();
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    if (m_welcome) {
        // Detached before closing, so that the guide's dismissal does not run `guideDismissed`.
        // The pointer is cleared here instead.
        m_welcome->onDismiss = nullptr;
        m_welcome->close();
        m_welcome = nullptr;
    }
    // Without a pin there is nothing to coach: the tour ends with no summary, and the onboarding
    // is not marked completed here.
    if (!pin)
        return;
    const QPointer<AppDelegate> delegate(this);
    // The coach ends in one of two ways: completion leads to the summary, a pause leads back to
    // the guide.
    m_pinPracticeCoach = std::make_unique<PinPracticeCoach>(
        pin, launchInterfaceLanguage(),
        [delegate, pin] {
            if (delegate)
                delegate->pinPracticeCompleted(pin);
        },
        [delegate] {
            if (delegate)
                delegate->pinPracticePaused();
        },
        true);
}

// Undoes what the steps imposed on the practice session and then finishes that session. The guide
// is closed only when the user left the tour; otherwise it stays for another try.
void AppDelegate::tourDidExit(bool userInitiated)
{
    // Released later: the tour may be running this from its own handler.
    if (m_spotlightTour)
        m_spotlightTour.release()->deleteLater();
    if (m_conversations)
        m_conversations->endPractice();
    if (CaptureSession* session = m_practiceSession.data()) {
        session->setTourInteraction(std::nullopt);
        session->setRejectedPracticeSelection(false);
        if (ResultPanel* panel = session->result(); panel && panel->closeButton())
            panel->closeButton()->setEnabled(true);
        if (CaptureToolbar* toolbar = session->toolbar())
            toolbar->setGuidedTarget(std::nullopt);
        // An open save dialog is rejected before the session is finished. Its handlers may end or
        // destroy the session, which is why the guarded pointer is asked again below.
        if (QFileDialog* dialog = session->savePanel())
            dialog->reject();
        if (m_practiceSession && !m_practiceSession->ended())
            m_practiceSession->finish(false);
    }
    m_practiceSession = nullptr;
    if (userInitiated && m_welcome)
        m_welcome->close();
}

// The coach calls this itself, so it is deleted later and not in the middle of its own callback.
// `pin` is null if the pin was closed in the meantime.
void AppDelegate::pinPracticeCompleted(PinWindow* pin)
{
    if (terminating())
        return;
    if (m_pinPracticeCoach)
        m_pinPracticeCoach.release()->deleteLater();
    showTourSummary(pin);
}

// The coach must be let go before the guide is requested: `showFirstLaunchGuide` would otherwise
// find it active, bring it forward and show no guide.
void AppDelegate::pinPracticePaused()
{
    if (m_pinPracticeCoach)
        m_pinPracticeCoach.release()->deleteLater();
    if (!terminating())
        showFirstLaunchGuide(false);
}

// The onboarding is marked completed first, so it counts as done even when the missing shortcut
// controller prevents the summary.
void AppDelegate::showTourSummary(PinWindow* pin)
{
    markOnboardingCompleted();
    if (!m_shortcuts)
        return;
    // Before the history has opened the switch is read where the coordinator keeps it.
    const bool savesHistory = m_conversations
        ? m_conversations->isHistorySavingEnabled()
        : m_defaults.boolValue(ConversationCoordinator::kHistoryEnabledKey).value_or(true);
    // The summary receives the bindings and the failed actions as they are now, together with the
    // history switch read above.
    auto* summary = new TourSummaryWindow(
        m_shortcuts->configuration(), m_shortcuts->failedActions(), savesHistory, launchInterfaceLanguage());
    summary->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<AppDelegate> delegate(this);
    summary->onHistory = [delegate] {
        if (delegate)
            delegate->showHistoryBrowser();
    };
    // Cleared on dismissal, so `showFirstLaunchGuide` does not try to close a summary that is
    // already going away.
    summary->onDismiss = [delegate] {
        if (delegate)
            delegate->m_tourSummary = nullptr;
    };
    m_tourSummary = summary;
    summary->present(pin);
}
