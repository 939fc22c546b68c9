/*
 * Leads a new user from the guide through a practice capture and a practice pin to a closing
 * summary. runFirstLaunchCheck decides whether the guide opens; the guide's start request marks
 * the next capture as practice, and startPractice builds the tour over that session. finishTour
 * hands the newest pin to the practice coach, whose completion leads to the summary and whose
 * pause leads back to the guide. Windows call back through a weak pointer to the controller, and
 * the coroutines check theirs again after waiting before they use it.
 */
#include "app/OnboardingController.h"

#include <cmath>

#include <QFileDialog>

#include "ai/AIConfiguration.h"
#include "app/AppDelegate.h"
#include "app/TourStepPresenter.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "onboarding/OnboardingKeys.h"
#include "onboarding/PinPracticeCoachWindow.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemLogger.h"
#include "platform/UserDefaults.h"
#include "platform/WindowLevel.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

namespace {

constexpr double kAccessVerificationTimeoutSeconds = 8;

}  // namespace

// m_defaults is bound through the configuration after that has been moved into its member, so the
// configuration must arrive with its defaults set.
OnboardingController::OnboardingController(AppDelegate& delegate, Configuration configuration)
    : QObject(&delegate)
    , m_delegate(delegate)
    , m_configuration(std::move(configuration))
    , m_defaults(*m_configuration.defaults)
    , m_steps(std::make_unique<TourStepPresenter>(delegate, *this))
{ }

// Defined here because deleting the step presenter through its unique_ptr needs the complete type.
OnboardingController::~OnboardingController() = default;

void OnboardingController::stopForTermination()
{
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    if (m_pinPracticeCoach) {
        m_pinPracticeCoach->stop();
        m_pinPracticeCoach.reset();
    }
    if (m_tourSummary)
        m_tourSummary->close();
    if (m_welcome) {
        // Clearing the handler keeps this close from running guideDismissed in the middle of
        // termination.
        m_welcome->onDismiss = nullptr;
        m_welcome->close();
    }
}

// ---- Onboarding keys ---------------------------------------------------------------------

bool OnboardingController::isOnboardingPending() const
{
    return OnboardingKeys::isPending(m_configuration.showsFirstLaunchGuideOnLaunch, OnboardingKeys::read(m_defaults));
}

void OnboardingController::markOnboardingCompleted()
{
    OnboardingKeys::write(m_defaults, OnboardingKeys::completed(OnboardingKeys::read(m_defaults)));
}

// ---- The guide ---------------------------------------------------------------------------

void OnboardingController::showFirstLaunchGuide(bool mustVerifyAccess)
{
    // The shortcuts must exist because a new guide displays the capture binding. The
    // mustVerifyAccess argument matters only when a guide is created; one that is already open is
    // refreshed and raised without it.
    if (m_delegate.terminating() || m_delegate.isPermissionWindowReopening() || !m_delegate.shortcuts())
        return;
    if (bringPinPracticeCoachForward())
        return;
    OnboardingKeys::write(m_defaults, OnboardingKeys::guideShown(OnboardingKeys::read(m_defaults)));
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
    options.captureBinding = m_delegate.shortcuts()->configuration().capture;
    options.shortcutAvailable = m_delegate.shortcutAvailable();
    options.language = launchInterfaceLanguage();
    // Despite its name, this points to the controller and not to the AppDelegate. It is weak
    // because the guide's callbacks may run after the controller has gone.
    const QPointer<OnboardingController> delegate(this);
    // A check set from outside on the controller takes precedence over the built-in one, here and
    // for verifyAccess below.
    options.permissionGranted = guidePermissionGranted ? guidePermissionGranted : [delegate] {
        return delegate && delegate->m_delegate.captureMayBeTried();
    };
    options.verifyAccess = guideVerifyAccess ? guideVerifyAccess : [delegate] { return verifyCaptureAccess(delegate); };
    options.mustVerifyAccess = mustVerifyAccess;
    options.accessVerificationTimeoutSeconds = kAccessVerificationTimeoutSeconds;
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
    // The difference in seconds is turned into whole milliseconds by cutting off the rest: 1.2349
    // s is logged as 1234.
    const qint64 elapsedMs = qint64(std::trunc((ProcessInfo::systemUptime() - m_configuration.launchStartedAt) * 1000));
    lifecycleLogger().info(
        "Welcome visible after %ld ms; permissionReady=%{bool}d", {elapsedMs, guide->isPermissionReady()});
}

// True means that an active coach keeps the guide away, not that a window was raised: a coach
// whose pin is gone still returns true.
bool OnboardingController::bringPinPracticeCoachForward()
{
    if (!m_pinPracticeCoach || !m_pinPracticeCoach->isActive())
        return false;
    PinWindow* pin = m_pinPracticeCoach->pin();
    if (!pin)
        return true;
    // The pin is raised first and the coach window last, so the coach's instructions end up above
    // the pin they belong to.
    pin->orderFront();
    WindowLevel::makeKey(pin);
    m_pinPracticeCoach->positionCoachWindow();
    if (m_pinPracticeCoach->coachWindow())
        WindowLevel::orderFront(m_pinPracticeCoach->coachWindow());
    return true;
}

// Access counts as verified only when a trial capture returns at least one display snapshot; an
// empty result or an exception gives false. The operation is copied into the coroutine and the
// controller is not touched after the wait, so the trial does not depend on the controller
// outliving it.
QCoro::Task<bool> OnboardingController::verifyCaptureAccess(QPointer<OnboardingController> delegate)
{
    if (!delegate || !delegate->m_delegate.capture().captureOperation())
        co_return false;
    const CaptureController::CaptureOperation capture = delegate->m_delegate.capture().captureOperation();
    const CancellationToken token;
    try {
        const std::vector<CaptureCore::DisplaySnapshot> snapshots = co_await capture(token);
        co_return !snapshots.empty();
    } catch (...) {
        co_return false;
    }
}

// Each wait lets the user open a window, start a capture or quit, so the conditions are asked
// again after every one. The weak pointer is passed by value, which gives the coroutine its own
// copy to test.
QCoro::Task<> OnboardingController::runFirstLaunchCheck(QPointer<OnboardingController> delegate)
{
    // This dereferences its argument, so every call needs a null check on the controller before
    // it.
    const auto blocked = [](const OnboardingController* d) {
        return d->m_delegate.terminating()
            || DelegateWindowRule::anyHoldsFirstLaunchGuide(d->m_delegate.openDelegateWindows())
            || d->m_delegate.capture().session() || d->m_delegate.capture().hasCaptureTask();
    };
    if (!delegate || !delegate->isOnboardingPending() || blocked(delegate))
        co_return;
    // Onboarding already in progress skips the history question, so stored conversations do not
    // end a guide the user has begun.
    if (OnboardingKeys::read(delegate->m_defaults).inProgress != true) {
        // An existing user (a migrated or kept history) has stored conversations: the first
        // page of the history says so. A history that cannot be read counts as none.
        bool hasHistory = false;
        try {
            if (delegate->m_configuration.firstLaunchHistoryCheck) {
                // The function is copied because the controller that holds it may be destroyed
                // during the wait, while the coroutine it started can still refer to it.
                const std::function<QCoro::Task<bool>()> check = delegate->m_configuration.firstLaunchHistoryCheck;
                hasHistory = co_await check();
            } else if (delegate->m_delegate.historyPageLoader()) {
                const ConversationHistoryBrowserController::Load load = delegate->m_delegate.historyPageLoader();
                const QList<ConversationSummary> page = co_await load(QString(), 1, 0);
                hasHistory = !page.isEmpty();
            }
        } catch (...) {
            hasHistory = false;
        }
        if (!delegate)
            co_return;
        // The answer may arrive late. If a guide or a capture has appeared meanwhile, or
        // onboarding is now in progress, the found history no longer marks onboarding as
        // completed.
        if (hasHistory && !delegate->m_delegate.terminating() && !delegate->m_welcome
            && !delegate->m_delegate.capture().session()
            && OnboardingKeys::read(delegate->m_defaults).inProgress != true) {
            delegate->markOnboardingCompleted();
            co_return;
        }
    }
    if (blocked(delegate))
        co_return;
    // The guide says which shortcut was taken and where it moved: known once the desktop has
    // answered the registrations and the repair's.
    co_await GlobalShortcutController::untilAnswered(
        delegate->m_delegate.shortcuts(), AppDelegate::kShortcutAnswersBound);
    if (!delegate || !delegate->m_delegate.shortcuts() || blocked(delegate))
        co_return;
    // The binding and the failure must be read before the repair, which can change both.
    const ShortcutBinding before = delegate->m_delegate.shortcuts()->configuration().capture;
    const bool captureTaken = delegate->m_delegate.shortcuts()->failedActions().contains(ShortcutAction::capture);
    delegate->m_delegate.shortcuts()->repairDefaultShortcuts();
    co_await GlobalShortcutController::untilAnswered(
        delegate->m_delegate.shortcuts(), AppDelegate::kShortcutAnswersBound);
    if (!delegate || !delegate->m_delegate.shortcuts() || blocked(delegate))
        co_return;
    const ShortcutBinding after = delegate->m_delegate.shortcuts()->configuration().capture;
    // The guide mentions a move only if the capture shortcut had failed, its binding changed and
    // the new binding registered. A binding that moved but failed again leaves no text for the
    // guide.
    if (captureTaken && !(before == after)
        && !delegate->m_delegate.shortcuts()->failedActions().contains(ShortcutAction::capture)) {
        delegate->m_repairedCaptureShortcut = after.displayText();
    }
    delegate->m_delegate.propagateShortcuts();
    delegate->showFirstLaunchGuide(false);
}

// Starts the practice capture on the guide's request; the request is dropped while a capture task
// runs or a session is saving. An earlier tour is ended first, so that its practice session does
// not remain beside the new one.
void OnboardingController::guideRequestedTour()
{
    if (m_delegate.terminating() || m_delegate.isPermissionWindowReopening() || m_delegate.capture().hasCaptureTask()
        || (m_delegate.capture().session() && m_delegate.capture().session()->isSaving()))
        return;
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    showFirstLaunchGuide(false);
    // The guide may have been refused, and startPractice needs it visible, so only a visible guide
    // leads to a capture. The pending mark is set before the task starts because guideDismissed
    // relies on it to cancel that task.
    if (m_welcome && m_welcome->isVisible()) {
        m_delegate.capture().setPracticeCapturePending(true);
        m_delegate.capture().startCaptureTask(CaptureIntent::capture);
    }
}

void OnboardingController::guideRequestedShortcutRepair()
{
    m_delegate.showSettingsWindow();
    if (m_delegate.shortcutSettingsWindow())
        m_delegate.shortcutSettingsWindow()->startRecording(ShortcutAction::capture);
}

void OnboardingController::guideDismissed()
{
    // Only a capture started for practice is cancelled with the guide; an ordinary capture task
    // carries on.
    if (m_delegate.capture().practiceCapturePending()) {
        m_delegate.capture().setPracticeCapturePending(false);
        m_delegate.capture().cancelCaptureTask();
    }
    // Passing false matters here: tourDidExit would otherwise close the guide that is already
    // being dismissed.
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    m_welcome = nullptr;
}

// ---- The tour ----------------------------------------------------------------------------

void OnboardingController::startPractice()
{
    // There are three outcomes. Without a session the guide is shown again; with a session and a
    // visible guide the tour starts; with a session but no visible guide the session is ended and
    // the guide comes back.
    if (!m_delegate.capture().session()) {
        showFirstLaunchGuide(false);
        return;
    }
    if (m_welcome && m_welcome->isVisible()) {
        const QPointer<OnboardingController> delegate(this);
        m_practiceSession = m_delegate.capture().session();
        // The practice explains in a practice conversation of the coordinator, where the tour
        // follows its progress. Until the history has opened there is no coordinator, and the
        // capture explains in its own result panel.
        if (!m_delegate.conversations()) {
            m_delegate.capture().session()->onExplain = nullptr;
            m_delegate.capture().session()->onExplainReopen = nullptr;
            m_delegate.capture().session()->onTextProcessing = nullptr;
        }
        // A build without an AI service cannot translate or explain: the tour leaves them out.
        m_spotlightTour = std::make_unique<OnboardingSpotlightTour>(
            launchInterfaceLanguage(), TourPlan(AIConfiguration::hostedServiceAvailable()));
        // The handler is in place before the first step is shown, so an exit during that step is
        // cleaned up too.
        m_spotlightTour->onExit = [delegate](bool userInitiated) {
            if (delegate)
                delegate->tourDidExit(userInitiated);
        };
        m_steps->showPracticeCardStep();
        lifecycleLogger().info("Practice started with selection spotlight");
        return;
    }
    m_delegate.capture().endSession();
    showFirstLaunchGuide(false);
}

void OnboardingController::finishTour()
{
    // The last pin on the board is taken before anything closes and is held weakly. If there is
    // none, or it disappears while the tour and the guide close, no coach is created.
    const QPointer<PinWindow> pin = m_delegate.pinBoard().pins().isEmpty() ? nullptr
                                                                           : m_delegate.pinBoard().pins().last();
    if (m_spotlightTour)
        m_spotlightTour->exit(false);
    if (m_welcome) {
        // This close belongs to finishing the tour, so guideDismissed must not run; m_welcome is
        // therefore cleared by hand, which that handler would otherwise do.
        m_welcome->onDismiss = nullptr;
        m_welcome->close();
        m_welcome = nullptr;
    }
    if (!pin)
        return;
    const QPointer<OnboardingController> delegate(this);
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

// Undoes what the tour imposed on the practice session and then ends that session. Every tour exit
// comes through here, whether the user left or the controller ended it, and only the user's own
// exit closes the guide as well.
void OnboardingController::tourDidExit(bool userInitiated)
{
    // Released later: the tour may be running this from its own handler.
    if (m_spotlightTour)
        m_spotlightTour.release()->deleteLater();
    if (m_delegate.conversations())
        m_delegate.conversations()->coordinator().endPractice();
    if (CaptureSession* session = m_practiceSession.data()) {
        session->setTourInteraction(std::nullopt);
        session->setRejectedPracticeSelection(false);
        if (ResultPanel* panel = session->result(); panel && panel->closeButton())
            panel->closeButton()->setEnabled(true);
        if (CaptureToolbar* toolbar = session->toolbar())
            toolbar->setGuidedTarget(std::nullopt);
        // An open save dialog is dismissed before the session ends. Rejecting it can run other
        // handlers, so the session is looked up again below and finished only if it still exists
        // and has not ended.
        if (QFileDialog* dialog = session->savePanel())
            dialog->reject();
        if (m_practiceSession && !m_practiceSession->ended())
            m_practiceSession->finish(false);
    }
    m_practiceSession = nullptr;
    // Closing the guide can run guideDismissed, which exits any tour it finds. The tour was
    // released above, so the exit does not start a second time.
    if (userInitiated && m_welcome)
        m_welcome->close();
}

// The coach calls this from its own completion handler, so it is released for later deletion and
// not destroyed while its code is still running.
void OnboardingController::pinPracticeCompleted(PinWindow* pin)
{
    if (m_delegate.terminating())
        return;
    if (m_pinPracticeCoach)
        m_pinPracticeCoach.release()->deleteLater();
    showTourSummary(pin);
}

// The coach must be released before the guide is asked for, because showFirstLaunchGuide gives way
// to an active coach. Onboarding is not marked completed on this path.
void OnboardingController::pinPracticePaused()
{
    if (m_pinPracticeCoach)
        m_pinPracticeCoach.release()->deleteLater();
    if (!m_delegate.terminating())
        showFirstLaunchGuide(false);
}

// Onboarding is marked completed before the shortcuts are checked, so it ends even when no summary
// can be built.
void OnboardingController::showTourSummary(PinWindow* pin)
{
    markOnboardingCompleted();
    if (!m_delegate.shortcuts())
        return;
    // Before the history has opened the switch is read where the coordinator keeps it.
    const bool savesHistory = m_delegate.conversations()
        ? m_delegate.conversations()->isHistorySavingEnabled()
        : m_defaults.boolValue(ConversationDesk::kHistoryEnabledKey).value_or(true);
    auto* summary = new TourSummaryWindow(m_delegate.shortcuts()->configuration(),
        m_delegate.shortcuts()->failedActions(), savesHistory, launchInterfaceLanguage(),
        TourPlan(AIConfiguration::hostedServiceAvailable()));
    summary->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<OnboardingController> delegate(this);
    summary->onHistory = [delegate] {
        if (delegate)
            delegate->m_delegate.showHistoryBrowser();
    };
    // The window deletes itself when closed, so the controller drops its pointer on dismissal and
    // does not own the summary.
    summary->onDismiss = [delegate] {
        if (delegate)
            delegate->m_tourSummary = nullptr;
    };
    m_tourSummary = summary;
    summary->present(pin);
}
