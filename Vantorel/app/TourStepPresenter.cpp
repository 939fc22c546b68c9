/*
 * Runs the practice tour over a live capture: it takes each capture event, chooses the step that
 * follows, and shows that step on the spotlight tour. Events enter through handleTourEvent; the
 * explain run is handled there directly, and the rest go through TourEventRules and come back as a
 * reaction to carry out. Toolbar click steps share presentClickStep, while the reading steps hand
 * the tour a button action that leads to the next step. The current step lives in the tour and the
 * selection in the capture session, so the methods look both up again and return early when one is
 * gone.
 */
#include "app/TourStepPresenter.h"

#include "app/AppDelegate.h"
#include "app/OnboardingController.h"
#include "capture/result-panel/ResultPanel.h"
#include "capture/toolbar/CaptureToolbar.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "onboarding/SpotlightRingWindow.h"
#include "onboarding/TourEventRules.h"
#include "platform/ScreenCoordinates.h"
#include "shell/LocalizedText.h"
#include "widgets/ConversationIconButton.h"

namespace {

// Turns a rectangle in the capture's coordinates into Qt's, in which the spotlight is placed;
// showPracticeCardStep goes the other way with toModel.
QRectF toQt(const CaptureCore::Rect& rect)
{
    return ScreenCoordinates::current().toQt(rect);
}

}  // namespace

// Both references are kept, not copied, so the delegate and the controller must outlive the
// presenter.
TourStepPresenter::TourStepPresenter(AppDelegate& delegate, OnboardingController& onboarding)
    : m_delegate(delegate)
    , m_onboarding(onboarding)
{ }

// Changes what the session accepts and which toolbar button is guided in one call, so the two
// agree. Without a session nothing happens; without a toolbar the session's part still applies.
void TourStepPresenter::setTourInteraction(
    std::optional<CaptureTourInteraction> interaction, const std::optional<QString>& guided)
{
    if (!m_delegate.capture().session())
        return;
    m_delegate.capture().session()->setTourInteraction(interaction);
    // A rejected selection belongs to the step being left, so the mark is cleared with every
    // change of interaction.
    m_delegate.capture().session()->setRejectedPracticeSelection(false);
    if (CaptureToolbar* toolbar = m_delegate.capture().session()->toolbar())
        toolbar->setGuidedTarget(guided);
}

// The guide must exist because its card is what gets spotlighted. The session may be missing: the
// card is then shown without a selection target.
void TourStepPresenter::showPracticeCardStep()
{
    if (!m_onboarding.spotlightTour() || !m_onboarding.firstLaunchGuide())
        return;
    const QRectF card = m_onboarding.firstLaunchGuide()->practiceCardScreenRect();
    if (m_delegate.capture().session()) {
        setTourInteraction(CaptureTourInteraction::selection(), std::nullopt);
        // The session needs the card in model coordinates, while the spotlight below takes the
        // same rectangle unconverted in Qt's.
        m_delegate.capture().session()->setPracticeSelectionTarget(ScreenCoordinates::current().toModel(card));
    }
    const TourStepPresentation step = TourSteps::presentation(TourStep::selectPracticeCard);
    m_onboarding.spotlightTour()->showStep(TourStep::selectPracticeCard, card, step.inset, step.dim,
        localizedText(step.title), localizedText(step.detail));
}

// Also answers false without an active tour, a session or a toolbar. An empty title falls back to
// the step's own, and a negative inset does too: the default -1 gives step.inset, whereas 0 is
// used as it is.
bool TourStepPresenter::presentClickStep(TourStep stepValue, const QString& detail, const QString& nextTitle,
    std::function<void()> onNext, double inset, const QString& title)
{
    if (!m_onboarding.spotlightTour() || !m_onboarding.spotlightTour()->isActive() || !m_delegate.capture().session()
        || !m_delegate.capture().session()->toolbar())
        return false;
    const TourStepPresentation step = TourSteps::presentation(stepValue);
    // Revealed before the interaction or the callout changes, so a missing button leaves the
    // previous step's settings in place.
    const std::optional<CaptureCore::Rect> button = m_delegate.capture().session()->toolbar()->revealButton(
        step.guidedTarget);
    if (!button)
        return false;
    setTourInteraction(step.interaction, step.guidedTarget);
    m_onboarding.spotlightTour()->showStep(stepValue, toQt(*button), inset >= 0 ? inset : step.inset, step.dim,
        title.isEmpty() ? localizedText(step.title) : title, detail, nextTitle, std::move(onNext));
    return true;
}

void TourStepPresenter::showArrowToolStep()
{
    presentClickStep(TourStep::pickArrowTool, localizedText(TourSteps::presentation(TourStep::pickArrowTool).detail));
}

void TourStepPresenter::showRectangleToolStep()
{
    presentClickStep(
        TourStep::pickRectangleTool, localizedText(TourSteps::presentation(TourStep::pickRectangleTool).detail));
}

// Spotlights the current selection as the area to draw in. Only the guided button is cleared; the
// session's interaction stays as it was.
void TourStepPresenter::showDrawingStep(TourStep stepValue)
{
    if (!m_onboarding.spotlightTour() || !m_delegate.capture().session())
        return;
    const TourStepPresentation step = TourSteps::presentation(stepValue);
    // The user draws with the tool's options (shape, colour, width) at hand: the callout stays
    // off the toolbar and its options row.
    QRectF controls;
    if (CaptureToolbar* toolbar = m_delegate.capture().session()->toolbar()) {
        toolbar->setGuidedTarget(std::nullopt);
        // A hidden toolbar leaves the rectangle empty, so no area is reserved for it.
        if (toolbar->isVisible())
            controls = QRectF(toolbar->frameGeometry());
    }
    m_onboarding.spotlightTour()->showStep(stepValue, toQt(m_delegate.capture().session()->selection().rect()),
        step.inset, step.dim, localizedText(step.title), localizedText(step.detail), {}, {}, controls);
}

void TourStepPresenter::showProcessingStep(ProcessMode mode)
{
    const TourStep step = TourSteps::processingClickStep(mode);
    presentClickStep(step, localizedText(TourSteps::presentation(step).detail));
}

void TourStepPresenter::showExplainStep()
{
    if (!m_delegate.shortcuts())
        return;
    // The text names the key combination only if it was registered; when explain is among the
    // failed actions, a text without a combination is used.
    const bool registered = !m_delegate.shortcuts()->failedActions().contains(ShortcutAction::explain);
    const QString detail = registered
        ? localizedText(TourSteps::explainDetail(true), {m_delegate.shortcuts()->configuration().explain.displayText()})
        : localizedText(TourSteps::explainDetail(false));
    presentClickStep(TourStep::clickAI, detail);
}

void TourStepPresenter::showPinStep()
{
    if (!m_delegate.shortcuts() || !m_onboarding.spotlightTour() || !m_delegate.capture().session()
        || !m_delegate.capture().session()->toolbar())
        return;
    // Tried here as well as in presentClickStep, so that the conversation practice is not ended
    // for a step whose button cannot be revealed.
    if (!m_delegate.capture().session()->toolbar()->revealButton(QStringLiteral("capture.pin")))
        return;
    if (m_delegate.conversations())
        m_delegate.conversations()->coordinator().endPractice();
    const QString detail = localizedText(
        TourSteps::pinDetail(), {m_delegate.shortcuts()->configuration().pin.displayText()});
    // The overlay gets the focus only once the step is shown, and the session is looked up afresh
    // because showing the step runs other code in between.
    if (presentClickStep(TourStep::clickPin, detail) && m_delegate.capture().session())
        m_delegate.capture().session()->focusOverlayAtSelection();
}

// Points at the same processing button again after a run, and adds a callout button that moves on
// without another attempt.
void TourStepPresenter::showRetryStep(ProcessMode mode)
{
    if (!m_onboarding.spotlightTour())
        return;
    const TourCalloutTexts texts = m_onboarding.spotlightTour()->plan().retryTexts(mode);
    // Here `delegate` is this presenter, not the AppDelegate. The tour keeps the action, and the
    // QPointer makes a press after the presenter is gone do nothing.
    const QPointer<TourStepPresenter> delegate(this);
    presentClickStep(
        TourSteps::processingClickStep(mode), localizedText(texts.detail), localizedText(texts.button),
        [delegate, mode] {
            if (delegate)
                delegate->advanceAfterReading(mode);
        },
        TourSteps::kRetryButtonInset, localizedText(texts.title));
}

// Serves two reactions: openReading spotlights the panel without texts or a next action, and
// showReadingResult adds the callout whose button calls advanceAfterReading.
void TourStepPresenter::openResultReading(ProcessMode mode, bool withTexts)
{
    if (!m_onboarding.spotlightTour() || !m_delegate.capture().session() || !m_delegate.capture().session()->result())
        return;
    setTourInteraction(CaptureTourInteraction::reading(), TourSteps::kReadingGuidedTarget);
    ResultPanel* panel = m_delegate.capture().session()->result();
    // Keeps the user from closing the panel with its button while the tour is reading from it.
    if (panel->closeButton())
        panel->closeButton()->setEnabled(false);
    const TourStep step = TourSteps::processingReadingStep(mode);
    if (!withTexts) {
        m_onboarding.spotlightTour()->showReading(step, panel);
        return;
    }
    const TourCalloutTexts texts = m_onboarding.spotlightTour()->plan().readingTexts(mode);
    const QPointer<TourStepPresenter> delegate(this);
    m_onboarding.spotlightTour()->showReading(step, panel, localizedText(texts.title), localizedText(texts.detail),
        localizedText(texts.button), [delegate, mode] {
            if (delegate)
                delegate->advanceAfterReading(mode);
        });
}

// The tour's plan decides the order. If it answers clickAI, the explain step follows; an answer
// other than clickTranslation or clickAI leads to the pin step.
void TourStepPresenter::advanceAfterReading(ProcessMode mode)
{
    if (!m_onboarding.spotlightTour())
        return;
    switch (m_onboarding.spotlightTour()->plan().stepAfterReading(mode)) {
    case TourStep::clickTranslation:
        showProcessingStep(ProcessMode::translate);
        return;
    case TourStep::clickAI:
        showExplainStep();
        return;
    default:
        showPinStep();
        return;
    }
}

void TourStepPresenter::handleTourEvent(const CaptureTourEvent& event)
{
    if (!m_onboarding.spotlightTour() || !m_onboarding.spotlightTour()->isActive())
        return;
    const std::optional<TourStep> step = m_onboarding.spotlightTour()->step();
    // The practice explains in the capture's own result panel (startPractice): its explain run
    // is the practice's progress.
    const bool explainRun = event.mode == ProcessMode::explain
        && (event.kind == CaptureTourEvent::Kind::processingStarted
            || event.kind == CaptureTourEvent::Kind::processingFinished);
    // The explain run is taken over only at these two steps; at another step the same event goes
    // on to the rules below.
    if (explainRun && (step == TourStep::clickAI || step == TourStep::waitingAI)) {
        QWidget* panel = m_delegate.capture().session() ? m_delegate.capture().session()->result() : nullptr;
        if (event.kind == CaptureTourEvent::Kind::processingStarted) {
            setTourInteraction(CaptureTourInteraction::reading(), TourSteps::kReadingGuidedTarget);
            // Must come before the call below, which ignores progress unless the step is
            // waitingAI; the event usually finds the tour still at clickAI.
            m_onboarding.spotlightTour()->setStep(TourStep::waitingAI);
            handlePracticeProgress(TourPracticeProgress::generating, panel);
        } else {
            // Set again so that a finish arriving at clickAI is accepted too. For example, a
            // finish with succeeded false then shows the unavailable texts.
            m_onboarding.spotlightTour()->setStep(TourStep::waitingAI);
            handlePracticeProgress(
                event.succeeded ? TourPracticeProgress::answered : TourPracticeProgress::unavailable, panel);
        }
        return;
    }

    // A snapshot of plain facts, so the rules decide without touching the tour, the session or the
    // pins. tourActive is simply true because of the return at the top.
    TourEventContext context;
    context.tourActive = true;
    context.step = step;
    context.sessionRunning = m_delegate.capture().session() != nullptr;
    context.resultPanelPresent = m_delegate.capture().session() && m_delegate.capture().session()->result();
    context.guideExists = !!m_onboarding.firstLaunchGuide();
    context.pinsPresent = !m_delegate.pinBoard().pins().isEmpty();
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
        // The mode is the one the reaction names, which need not be the event's.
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
        // Only the step changes here; the reading is shown later, when handlePracticeProgress
        // accepts progress at waitingAI.
        m_onboarding.spotlightTour()->setStep(TourStep::waitingAI);
        return;
    case R::showPracticeCard:
        showPracticeCardStep();
        return;
    case R::finishTour:
        m_onboarding.finishTour();
        return;
    case R::exitTour:
        m_onboarding.spotlightTour()->exit(false);
        return;
    }
}

// Progress that arrives once the tour has left waitingAI is dropped, so a late answer cannot pull
// the user back from the pin step.
void TourStepPresenter::handlePracticeProgress(TourPracticeProgress progress, QWidget* panel)
{
    if (!m_onboarding.spotlightTour() || m_onboarding.spotlightTour()->step() != TourStep::waitingAI)
        return;
    // Without a panel to read (the explanation never started) the toolbar carries the callout.
    QWidget* read = panel
        ? panel
        : (m_delegate.capture().session() ? static_cast<QWidget*>(m_delegate.capture().session()->toolbar()) : nullptr);
    if (!read)
        return;
    const TourCalloutTexts texts = TourSteps::practiceProgressTexts(progress);
    // An empty title marks progress with nothing to say yet: the spotlight moves to the widget
    // without texts or a button.
    if (texts.title.isEmpty()) {
        m_onboarding.spotlightTour()->showReading(TourStep::waitingAI, read);
        return;
    }
    const QPointer<TourStepPresenter> delegate(this);
    // The button goes straight to the pin step without asking the plan, unlike the readings in
    // openResultReading.
    m_onboarding.spotlightTour()->showReading(TourStep::waitingAI, read, localizedText(texts.title),
        localizedText(texts.detail), localizedText(texts.button), [delegate] {
            if (delegate)
                delegate->showPinStep();
        });
}
