#pragma once

#include <QString>

#include "capture-core/ProcessMode.h"
#include "onboarding/TourStep.h"

// Which steps of the tour this build can walk. A build with an AI service walks all four
// stages; one without leaves out the translation and the explanation (and the reading steps
// that lead to them), so recognition goes straight on to the pin, which is stage 3 of 3.
class TourPlan {
public:
    explicit TourPlan(bool aiAvailable = true)
        : m_aiAvailable(aiAvailable)
    { }

    bool aiAvailable() const { return m_aiAvailable; }
    // Whether the tour ever shows `step`.
    bool includes(TourStep step) const;

    int stageCount() const;
    // The stage (1 to stageCount()) the step badge shows.
    int stage(TourStep step) const;
    // "2 / 4", or "2 / 3" without the AI stage.
    QString badgeText(TourStep step) const;

    // The click step that a Next button of a reading or retry callout after `mode` goes on to.
    TourStep stepAfterReading(ProcessMode mode) const;
    // After a successful recognition (ocr) or translation.
    TourCalloutTexts readingTexts(ProcessMode mode) const;
    // After a failed one: retry with the lit button or go on.
    TourCalloutTexts retryTexts(ProcessMode mode) const;

private:
    bool m_aiAvailable;
};
