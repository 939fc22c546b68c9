#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "capture-core/ProcessMode.h"
#include "capture/session/CaptureSession.h"
#include "onboarding/OnboardingSpotlightTour.h"

class AppDelegate;
class OnboardingController;
class QWidget;

// The spotlight tour's steps over the practice capture: what each step spotlights and says,
// and the step that follows each event of the capture. OnboardingController owns it and the
// tour it shows the steps on.
class TourStepPresenter : public QObject {
    Q_OBJECT
public:
    TourStepPresenter(AppDelegate& delegate, OnboardingController& onboarding);

    void showPracticeCardStep();
    void handleTourEvent(const CaptureTourEvent& event);
    void handlePracticeProgress(TourPracticeProgress progress, QWidget* panel);
    void advanceAfterReading(ProcessMode mode);

private:
    void showArrowToolStep();
    void showRectangleToolStep();
    void showDrawingStep(TourStep step);
    void showProcessingStep(ProcessMode mode);
    void showExplainStep();
    void showPinStep();
    void showRetryStep(ProcessMode mode);
    void openResultReading(ProcessMode mode, bool withTexts);
    // Presents a toolbar click step; false when its button cannot be revealed.
    bool presentClickStep(TourStep step, const QString& detail, const QString& nextTitle = {},
        std::function<void()> onNext = {}, double inset = -1, const QString& title = {});
    void setTourInteraction(std::optional<CaptureTourInteraction> interaction, const std::optional<QString>& guided);

    AppDelegate& m_delegate;
    OnboardingController& m_onboarding;
};
