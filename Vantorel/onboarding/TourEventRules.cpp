/*
 * Decides what the tour does next from one capture event and a snapshot of the delegate's state.
 * react() keeps no state and changes nothing: it returns a reaction, and the caller's next context
 * has to carry the new step. Tool, drawing and explain events count only at their own steps,
 * whereas processing, clearing, pinning and ending are not tied to a single one.
 */
#include "onboarding/TourEventRules.h"

namespace TourEventRules {

namespace {

bool readsResult(ProcessMode mode)
{
    return mode == ProcessMode::ocr || mode == ProcessMode::translate;
}

TourReaction reaction(TourReaction::Kind kind, ProcessMode mode = ProcessMode::ocr)
{
    return {kind, mode};
}

}  // namespace

TourReaction react(const CaptureTourEvent& event, const TourEventContext& context)
{
    using Kind = CaptureTourEvent::Kind;
    using R = TourReaction::Kind;
    if (!context.tourActive)
        return {};
    const std::optional<TourStep> step = context.step;
    switch (event.kind) {
    case Kind::selectionFinished:
        return step == TourStep::selectPracticeCard ? reaction(R::showArrowToolStep) : TourReaction {};
    case Kind::annotationToolSelected:
        // Taking the right tool moves on only while the session runs; taking another tool while
        // drawing goes back to the picking step. Selecting the arrow again during drawArrow
        // changes nothing.
        if (step == TourStep::pickArrowTool && event.tool == AnnotationTool::arrow && context.sessionRunning)
            return reaction(R::showDrawArrowStep);
        if (step == TourStep::drawArrow && event.tool != AnnotationTool::arrow)
            return reaction(R::showArrowToolStep);
        if (step == TourStep::pickRectangleTool && event.tool == AnnotationTool::rectangle && context.sessionRunning)
            return reaction(R::showDrawRectangleStep);
        if (step == TourStep::drawRectangle && event.tool != AnnotationTool::rectangle)
            return reaction(R::showRectangleToolStep);
        return {};
    case Kind::annotationCommitted:
        if (step == TourStep::drawArrow && event.tool == AnnotationTool::arrow)
            return reaction(R::showRectangleToolStep);
        if (step == TourStep::drawRectangle && event.tool == AnnotationTool::rectangle)
            return reaction(R::showProcessingStep, ProcessMode::ocr);
        return {};
    // The step is not checked, so a repeated run after a failure is followed like the first.
    case Kind::processingStarted:
        if (!readsResult(event.mode) || !context.sessionRunning || !context.resultPanelPresent)
            return {};
        return reaction(R::openReading, event.mode);
    case Kind::processingFinished:
        if (!readsResult(event.mode) || !context.sessionRunning || !context.resultPanelPresent)
            return {};
        return reaction(event.succeeded ? R::showReadingResult : R::showRetry, event.mode);
    case Kind::explainStarted:
        return step == TourStep::clickAI ? reaction(R::waitForExplanation) : TourReaction {};
    case Kind::selectionCleared:
        return context.guideExists ? reaction(R::showPracticeCard) : TourReaction {};
    case Kind::pinned:
        // A pin made at another step, or with no pin present, ends the tour without finishing it.
        if ((step == TourStep::waitingAI || step == TourStep::clickPin) && context.pinsPresent)
            return reaction(R::finishTour);
        return reaction(R::exitTour);
    case Kind::ended:
        return reaction(R::exitTour);
    }
    return {};
}

bool endsTour(bool tourActive, int key, Qt::KeyboardModifiers modifiers)
{
    if (!tourActive)
        return false;
    if (key == Qt::Key_Escape)
        return true;
    // Drops flags such as KeypadModifier before the exact comparison. Ctrl+Shift+W keeps two flags
    // and does not match, whereas Esc above counts with any modifiers.
    const Qt::KeyboardModifiers held = modifiers
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return key == Qt::Key_W && held == Qt::ControlModifier;
}

}  // namespace TourEventRules
