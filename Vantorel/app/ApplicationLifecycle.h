#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "app/LifecyclePhase.h"
#include "platform/CancellationToken.h"

class AppDelegate;
class AppRelauncher;

// The application's life from its launch to its end: a replacement's wait for the instance it
// replaces, the termination request and its reply, the quit, the relaunch, and the save of the
// conversation state they wait for, all as one LifecyclePhase. The delegate owns it; start-up
// itself, the stop of the activities and the teardown are the delegate's.
class ApplicationLifecycle : public QObject {
    Q_OBJECT
public:
    // The replacement's wait for the instance it replaces; throws when the wait fails.
    using ParentExitWait = std::function<QCoro::Task<>(double timeoutSeconds, CancellationToken token)>;

    struct Configuration {
        // The process's command line, executable first.
        QStringList arguments;
        // Restarts the application; the lifecycle owns it. Null: a relaunch fails.
        std::unique_ptr<AppRelauncher> relauncher;
        // The replacement's wait; empty: a replacement cannot wait, and quits.
        ParentExitWait waitForParentExit;
        // A replacement whose parent has exited takes over the session here; false when another
        // launch got there first (this replacement then quits without starting up).
        std::function<bool()> claimInstance;
        // The last step of quitting.
        std::function<void()> finishTermination;
    };

    // The application's answer to a termination request.
    enum class TerminateReply { now, cancel, later };

    // What quitting needs of the conversation coordinator: whether it has unsaved work, and
    // the save of the desktop conversation cards. Absent until start-up has built it.
    struct ConversationState {
        std::function<bool()> hasPendingWork;
        std::function<QCoro::Task<>()> saveDesktopState;
        // Puts the conversations back to saving as they did after a save for the end. Nothing
        // calls it now that a relaunch saves only once its replacement runs; the conversation
        // wiring still sets it.
        std::function<void()> cancelTermination;
    };

    // How long quitting waits for the conversation state to be saved before ending anyway.
    static constexpr std::chrono::milliseconds kTerminationSaveBound {5'000};
    static constexpr double kParentExitTimeoutSeconds = 30;
    static inline const QString kRelaunchParentArgument = QStringLiteral("--vantorel-relaunch-parent");
    static inline const QString kResumeGuideArgument = QStringLiteral("--vantorel-resume-guide");

    ApplicationLifecycle(AppDelegate& delegate, Configuration configuration);
    ~ApplicationLifecycle() override;

    // Launching has finished: the event loop runs. Called once.
    void applicationDidFinishLaunching();
    // Start-up may run: true once, while the application is still launching.
    bool beginStartup();
    // The start-up routine's task (or a replacement's wait), which termination cancels.
    CancellationToken startStartupTask();
    // The task has ended, unless a newer one replaced it.
    void startupTaskEnded(const CancellationToken& task);
    void cancelStartupTask();
    // Cancels the start-up task and a quit under way; the delegate's end does this.
    void cancelTasks();
    bool hasStartupTask() const { return m_startupTask.has_value(); }

    // The application's termination request: asks applicationShouldTerminate() and, once the
    // answer is "now" (at once, or later through replyToApplicationShouldTerminate()), tears
    // down with the delegate's applicationWillTerminate() and emits its terminated().
    void terminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    TerminateReply applicationShouldTerminate();
    void requestQuit();
    // The desktop session may be ending (logout, shutdown): saves the pending conversation
    // state, waiting for it at most kTerminationSaveBound. Never cancels the logout.
    void commitSessionData();
    // Starts the replacement and, once it runs, stops, saves the conversation state and quits.
    // A failed relaunch throws and leaves the application running and usable, with nothing
    // saved or stopped.
    static QCoro::Task<> relaunchAndQuit(QPointer<ApplicationLifecycle> lifecycle, bool resumeGuide);

    void setConversationState(std::optional<ConversationState> state) { m_conversationState = std::move(state); }
    const std::optional<ConversationState>& conversationState() const { return m_conversationState; }

    // Moves the phase forward to `phase`; a later phase stays.
    void advancePhase(LifecyclePhase phase);
    LifecyclePhase phase() const { return m_phase; }
    bool terminating() const { return LifecyclePhases::isTerminating(m_phase); }
    bool terminationPrepared() const { return m_phase >= LifecyclePhase::prepared; }
    bool preparingRelaunch() const { return LifecyclePhases::isPreparingRelaunch(m_phase); }
    bool isReplacement() const { return m_configuration.arguments.contains(kRelaunchParentArgument); }
    bool resumesGuide() const { return m_configuration.arguments.contains(kResumeGuideArgument); }
    AppRelauncher* relauncher() const { return m_configuration.relauncher.get(); }

private:
    static QCoro::Task<> waitForParentThenStart(QPointer<ApplicationLifecycle> lifecycle, CancellationToken task);
    // Quitting's common steps: the activities stop and the conversations are saved (bounded),
    // then the phase is prepared; false when the lifecycle went meanwhile.
    static QCoro::Task<bool> stopAndSave(QPointer<ApplicationLifecycle> lifecycle);
    static QCoro::Task<> runQuitTask(QPointer<ApplicationLifecycle> lifecycle);
    static QCoro::Task<> replyAfterSavingConversationState(QPointer<ApplicationLifecycle> lifecycle);
    // Ends the program now: the delegate's teardown, then its terminated().
    void finish();

    AppDelegate& m_delegate;
    Configuration m_configuration;
    LifecyclePhase m_phase = LifecyclePhase::launching;
    std::optional<CancellationToken> m_startupTask;
    std::optional<CancellationToken> m_quitTask;
    std::optional<ConversationState> m_conversationState;
};
