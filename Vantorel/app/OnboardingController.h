#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "capture/session/CaptureSession.h"
#include "onboarding/FirstLaunchGuideWindow.h"
#include "onboarding/OnboardingSpotlightTour.h"
#include "onboarding/PinPracticeCoach.h"
#include "onboarding/TourSummaryWindow.h"

class AppDelegate;
class PinWindow;
class TourStepPresenter;
class UserDefaults;

// The first launch and the onboarding tour: the onboarding keys, the first-launch guide and its
// callbacks, the first-launch check at start-up, the spotlight tour over the practice capture
// (whose steps TourStepPresenter shows), the pin coach and the tour summary. The delegate owns
// it; the capture, the shortcuts and the settings window it asks the delegate for.
class OnboardingController : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        UserDefaults* defaults = nullptr;
        // True only when the program runs as an installed application.
        bool showsFirstLaunchGuideOnLaunch = false;
        // The system uptime when the delegate was built (seconds).
        double launchStartedAt = 0;
        // When present, tells the first-launch check whether stored conversations exist.
        std::function<QCoro::Task<bool>()> firstLaunchHistoryCheck;
    };

    OnboardingController(AppDelegate& delegate, Configuration configuration);
    ~OnboardingController() override;

    bool isOnboardingPending() const;
    void markOnboardingCompleted();
    // Shows the guide, or brings it (or the pin coach) forward.
    void showFirstLaunchGuide(bool mustVerifyAccess);
    // While the pin coach is active, brings its pin (when still there) and its window to the
    // front and answers true; false when no coach is active.
    bool bringPinPracticeCoachForward();
    // Run by start-up on an ordinary launch: shows the guide to a new user.
    static QCoro::Task<> runFirstLaunchCheck(QPointer<OnboardingController> onboarding);
    void guideRequestedTour();
    void guideRequestedShortcutRepair();
    void guideDismissed();
    // The practice capture has started: the tour begins over it.
    void startPractice();
    void finishTour();
    void tourDidExit(bool userInitiated);
    void pinPracticeCompleted(PinWindow* pin);
    void pinPracticePaused();
    void showTourSummary(PinWindow* pin);
    // Ends the tour, the pin coach, the summary and the guide for the end of the program.
    void stopForTermination();

    bool showsFirstLaunchGuideOnLaunch() const { return m_configuration.showsFirstLaunchGuideOnLaunch; }
    FirstLaunchGuideWindow* firstLaunchGuide() const { return m_welcome.data(); }
    OnboardingSpotlightTour* spotlightTour() const { return m_spotlightTour.get(); }
    PinPracticeCoach* pinPracticeCoach() const { return m_pinPracticeCoach.get(); }
    TourSummaryWindow* tourSummary() const { return m_tourSummary.data(); }
    // The capture session of the tour's practice, while the tour runs.
    CaptureSession* practiceSession() const { return m_practiceSession.data(); }
    TourStepPresenter& tourSteps() const { return *m_steps; }

    // Whether capturing is permitted, and the check that a capture really works; for tests.
    std::function<bool()> guidePermissionGranted;
    std::function<QCoro::Task<bool>()> guideVerifyAccess;

private:
    static QCoro::Task<bool> verifyCaptureAccess(QPointer<OnboardingController> onboarding);

    AppDelegate& m_delegate;
    const Configuration m_configuration;
    UserDefaults& m_defaults;
    std::unique_ptr<TourStepPresenter> m_steps;
    QPointer<FirstLaunchGuideWindow> m_welcome;
    std::unique_ptr<OnboardingSpotlightTour> m_spotlightTour;
    std::unique_ptr<PinPracticeCoach> m_pinPracticeCoach;
    QPointer<TourSummaryWindow> m_tourSummary;
    QPointer<CaptureSession> m_practiceSession;
    // The combination that replaced a taken default capture shortcut at this first launch.
    QString m_repairedCaptureShortcut;
};
