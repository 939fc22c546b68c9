#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "CancellationToken.h"
#include "StatusBarController.h"

class ProductUsageReporter;
class UserDefaults;

// The application delegate: owns every long-lived controller of the running application and
// receives the application's lifecycle events. Everything runs on the main thread. Its
// behaviour is spread over several files, one per area: AppDelegate.cpp (state, launch and the
// application's termination request), AppDelegateStartup.cpp, AppDelegateTermination.cpp.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The replacement's wait for the instance it replaces; throws when the wait fails.
    using ParentExitWait = std::function<QCoro::Task<>(double timeoutSeconds, CancellationToken token)>;

    // What the program entry gives the delegate; nothing else builds one.
    struct Configuration {
        // The system uptime when the delegate is built (seconds).
        double launchStartedAt = 0;
        UserDefaults* defaults = nullptr;
        // When present, tells the first-launch check whether stored conversations exist.
        std::function<QCoro::Task<bool>()> firstLaunchHistoryCheck;
        // The last step of quitting; empty: the application's termination request.
        std::function<void()> finishTermination;
        // True only when the program runs as an installed application.
        bool showsFirstLaunchGuideOnLaunch = false;
        std::unique_ptr<ProductUsageReporter> usageReporter;
        // The process's command line, executable first.
        QStringList arguments;
        ParentExitWait waitForParentExit;
    };

    // The application's answer to a termination request.
    enum class TerminateReply { now, cancel, later };

    static constexpr double kParentExitTimeoutSeconds = 30;
    static inline const QString kRelaunchParentArgument = QStringLiteral("--vantorel-relaunch-parent");
    static inline const QString kResumeGuideArgument = QStringLiteral("--vantorel-resume-guide");
    static inline const QString kOnboardingCompletedKey = QStringLiteral("vantorel.onboarding.completed.v1");
    static inline const QString kOnboardingDismissedKey = QStringLiteral("vantorel.onboarding.dismissed.v1");

    explicit AppDelegate(Configuration configuration, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Launching has finished: the event loop runs. Called once.
    void applicationDidFinishLaunching();
    // The start-up routine; runs once per process.
    void performStartup();

    // The application's termination request: asks applicationShouldTerminate() and, once the
    // answer is "now" (at once, or later through replyToApplicationShouldTerminate()), tears
    // down with applicationWillTerminate() and emits terminated().
    void terminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    // Reopen, quit and termination.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void requestQuit();
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    void stopActivitiesForTermination();

    double launchStartedAt() const { return m_launchStartedAt; }
    bool showsFirstLaunchGuideOnLaunch() const { return m_showsFirstLaunchGuideOnLaunch; }
    bool isReplacement() const;
    bool terminating() const { return m_terminating; }
    bool terminationPrepared() const { return m_terminationPrepared; }
    bool hasStartupTask() const { return m_startupTask.has_value(); }
    StatusBarController* statusBar() const { return m_statusBar.data(); }
    ProductUsageReporter& usageReporter() const { return *m_usageReporter; }

signals:
    // The start-up routine has begun: this instance now serves the session.
    void startupBegan();
    // The application's termination has been carried out; the event loop may end.
    void terminated();

private:
    static QCoro::Task<> waitForParentThenStart(QPointer<AppDelegate> delegate, CancellationToken task);
    void handleReopen();
    bool isGuideDueAtLaunch() const;

    const double m_launchStartedAt;
    UserDefaults& m_defaults;
    std::function<QCoro::Task<bool>()> m_firstLaunchHistoryCheck;
    std::function<void()> m_finishTermination;
    const bool m_showsFirstLaunchGuideOnLaunch;
    QPointer<StatusBarController> m_statusBar;
    std::optional<CancellationToken> m_captureTask;
    bool m_pendingSpotlightTour = false;
    const std::unique_ptr<ProductUsageReporter> m_usageReporter;
    const QStringList m_arguments;
    const ParentExitWait m_waitForParentExit;
    std::optional<CancellationToken> m_startupTask;
    std::optional<CancellationToken> m_quitTask;
    bool m_shortcutAvailable = true;
    bool m_terminating = false;
    bool m_terminationPrepared = false;
    bool m_preparingRelaunch = false;
    bool m_replacingSource = false;
    bool m_startupPerformed = false;
    bool m_awaitingTerminationReply = false;
    bool m_terminated = false;
};
