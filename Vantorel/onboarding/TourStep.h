#pragma once

#include <optional>

#include <QString>

#include "capture-core/ProcessMode.h"
#include "capture/session-interface/CaptureTour.h"

// The steps of the onboarding tour over a practice capture, in the order the tour walks them.
enum class TourStep {
    selectPracticeCard,
    pickArrowTool,
    drawArrow,
    pickRectangleTool,
    drawRectangle,
    clickOCR,
    readingOCR,
    clickTranslation,
    readingTranslation,
    clickAI,
    waitingAI,
    clickPin,
};

namespace TourSteps {

constexpr int kStageCount = 4;

// The stage (1 to 4) of the step in the whole tour (TourPlan says what a build shows).
int stage(TourStep step);

}  // namespace TourSteps

// What a target step spotlights and says. Texts are source texts (look them up before showing).
struct TourStepPresentation {
    enum class Target {
        practiceCard,  // the guide's practice card
        toolbarButton,  // the toolbar button named by `guidedTarget`
        selection,  // the capture's selection
        readingWindow,  // a reading spotlight (result panel or conversation panel)
    };

    Target target = Target::toolbarButton;
    double inset = 0;  // logical pixels added on every side of the target
    double dim = 0;  // alpha of the dimming around the hole
    // What the session lets the user do; empty: left as it is.
    std::optional<CaptureTourInteraction> interaction;
    // The toolbar button to light; empty: none.
    QString guidedTarget;
    QString title;
    QString detail;
};

namespace TourSteps {

inline const QString kReadingGuidedTarget = QStringLiteral("tour.reading");
constexpr double kPracticeCardInset = 14;
constexpr double kButtonInset = 3;
constexpr double kRetryButtonInset = 4;
constexpr double kSelectionInset = 6;
constexpr double kTargetDim = 0.32;
constexpr double kSelectionDim = 0.28;
constexpr double kReadingDim = 0.2;

// The table of target steps. The reading steps give only their target, dim and interaction;
// the explain and pin details carry a %@ for a shortcut (see explainDetail / pinDetail).
TourStepPresentation presentation(TourStep step);
// The explain step's detail: it names the explain shortcut only when its hot key is registered.
QString explainDetail(bool explainHotKeyRegistered);
QString pinDetail();

// The toolbar button of a processing click step, and the step itself.
QString processingButton(ProcessMode mode);
TourStep processingClickStep(ProcessMode mode);
TourStep processingReadingStep(ProcessMode mode);

}  // namespace TourSteps

// The callout of a reading spotlight or of a retry after a failure (TourPlan). Source texts; an
// empty title means no callout and an empty button no button.
struct TourCalloutTexts {
    QString title;
    QString detail;
    QString button;

    friend bool operator==(const TourCalloutTexts&, const TourCalloutTexts&) = default;
};

// How far the practice answer of the conversation panel has come.
enum class TourPracticeProgress {
    generating,
    needsQuestion,
    answered,
    unavailable,
};

namespace TourSteps {

// The conversation panel's spotlight during waitingAI; no texts while the answer is coming.
TourCalloutTexts practiceProgressTexts(TourPracticeProgress progress);

}  // namespace TourSteps
