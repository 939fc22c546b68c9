#pragma once

#include <optional>

#include <Qt>

#include "capture/session-interface/CaptureTour.h"
#include "onboarding/TourStep.h"

// What the tour does with one event of the practice capture. The delegate carries it out.
struct TourReaction {
    enum class Kind {
        none,
        showArrowToolStep,
        showDrawArrowStep,
        showRectangleToolStep,
        showDrawRectangleStep,
        showProcessingStep,  // mode: ocr or translate (the click step)
        openReading,  // mode: the result panel is read, no callout yet
        showReadingResult,  // mode: the result is in, with its callout
        showRetry,  // mode: the processing failed; light its button again
        waitForExplanation,  // explain started: step waitingAI, the presentation stays
        showPracticeCard,
        finishTour,  // the practice pin is made
        exitTour,
    };

    Kind kind = Kind::none;
    ProcessMode mode = ProcessMode::ocr;

    friend bool operator==(const TourReaction&, const TourReaction&) = default;
};

// What the delegate knows when an event comes in.
struct TourEventContext {
    bool tourActive = false;
    std::optional<TourStep> step;
    bool sessionRunning = false;
    bool resultPanelPresent = false;
    bool guideExists = false;
    bool pinsPresent = false;
};

namespace TourEventRules {

TourReaction react(const CaptureTourEvent& event, const TourEventContext& context);

// Whether a key press ends the running tour: Esc, or Ctrl+W with no other of Shift, Ctrl, Alt
// and Meta (Caps Lock does not count).
bool endsTour(bool tourActive, int key, Qt::KeyboardModifiers modifiers);

}  // namespace TourEventRules
