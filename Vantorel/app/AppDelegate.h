#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "app/ApplicationLifecycle.h"
#include "app/ApplicationMenus.h"
#include "app/CaptureController.h"
#include "app/CaptureRequestRouter.h"
#include "app/DelegateWindowRule.h"
#include "app/OnboardingController.h"
#include "app/PinBoard.h"
#include "app/StatusBarController.h"
#include "app/TourStepPresenter.h"
#include "capture/session/CaptureSession.h"
#include "conversations/history/ConversationHistoryBrowserController.h"
#include "conversations/history/RecentConversationsMenuController.h"
#include "pins/PinProcessingController.h"
#include "pins/PinWindow.h"
#include "platform/PlatformServices.h"
#include "settings/AboutWindow.h"
#include "settings/ScreenRecordingPermissionWindow.h"
#include "settings/ShortcutSettingsWindow.h"
#include "settings/UpdatePromptWindow.h"
#include "shell/AppRelauncher.h"
#include "shell/AppUpdateController.h"
#include "shell/GlobalShortcutController.h"
#include "shell/ShortcutConfiguration.h"

class AIConversationPanel;
class AISettingsStore;
class AppUpdating;
class ConversationDesk;
class ConversationHistoryService;
class ProductUsageReporter;
class SignInWindow;
class WebMembershipBillingClient;
class WebMembershipController;
class QMenu;
class QMessageBox;
class ShortcutSettingsStore;
class UserDefaults;

// The application delegate: owns every long-lived controller of the running application
// (ApplicationLifecycle, CaptureController, CaptureRequestRouter, PinBoard,
// OnboardingController, ApplicationMenus) and wires them together. Everything runs on the main
// thread. What it does itself is spread over one file per area: AppDelegateStartup.cpp,
// AppDelegateCapture.cpp (building the capture controllers), AppDelegateTermination.cpp
// (reopen, the stop and the teardown), AppDelegateRelaunch.cpp, AppDelegateWindows.cpp.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using ParentExitWait = ApplicationLifecycle::ParentExitWait;
    using CaptureOperation = CaptureController::CaptureOperation;
    using SessionFactory = CaptureController::SessionFactory;

    // Kept overlay windows hold a full-screen buffer each: they serve a run of captures, and
    // let go of those buffers once none came for this long (as long as the screen copy keeps
    // its buffers); the windows themselves stay for the next capture.
    static constexpr std::chrono::milliseconds kKeptOverlayBuffersLifetime {15000};

    // What the composition gives the delegate; nothing else builds one. The parts marked
    // "required" must be present: AppComposition::build() fills in the standard one (named
    // after "standard:") wherever a configuration leaves it out.
    struct Configuration {
        // The system uptime when the delegate is built (seconds).
        double launchStartedAt = 0;
        // Required; standard: UserDefaults::standard().
        UserDefaults* defaults = nullptr;
        // When present, tells the first-launch check whether stored conversations exist.
        std::function<QCoro::Task<bool>()> firstLaunchHistoryCheck;
        // The last step of quitting. Required; standard: the application's termination request.
        std::function<void()> finishTermination;
        // True only when the program runs as an installed application.
        bool showsFirstLaunchGuideOnLaunch = false;
        std::unique_ptr<ProductUsageReporter> usageReporter;
        // The process's command line, executable first.
        QStringList arguments;
        // The replacement's wait for its parent; empty: a replacement cannot wait, and quits.
        ParentExitWait waitForParentExit;

        // The platform's backends, which the standard parts below are built on: the set
        // PlatformServices::create() chose, or a test's in-memory set. A standard part needs the
        // backend it uses; the standard session without a text recogniser fails its OCR.
        PlatformServices platform;
        // The AI settings the standard session reads (they outlive the delegate); null: its AI
        // runs fail.
        AISettingsStore* aiSettings = nullptr;

        // Snapshots every display. Required; standard: captureDisplays() with the platform's
        // display capture.
        CaptureOperation captureOperation;
        // Builds the session of one capture (not started). Required; standard: the standard
        // session, with the platform's text recogniser and `aiSettings`.
        SessionFactory sessionFactory;
        // Presents a failed capture. Required; standard: an alert, or the permission window.
        std::function<void(const std::exception_ptr&)> captureFailureHandler;
        // Whether a capture's overlay windows are kept for the next capture. Required; standard:
        // where the window system keeps them (WindowSystemBackend::Capabilities, a native Wayland
        // client).
        std::optional<bool> keepsOverlayWindows;
        // How long kept overlay windows keep their buffers for the next capture.
        std::chrono::milliseconds keptOverlayBuffersLifetime = kKeptOverlayBuffersLifetime;
        // Where the shortcut configuration is stored. Required; standard: the shared store.
        ShortcutSettingsStore* shortcutStore = nullptr;
        // Registers one global hot key. Required; standard: a HotKey on the platform's backend.
        GlobalShortcutController::RegisterOperation registerHotKey;
        // The desktop's active window, noted when a capture starts, and its activation when
        // the capture ends. Required; standard: the window manager's (ActiveWindow).
        std::function<std::optional<ActiveWindow::Window>()> frontmostWindow;
        std::function<void(std::uint32_t windowID)> activateWindow;
        // The application's activation state, read when a resign-active has lasted. Required;
        // standard: QGuiApplication's.
        std::function<Qt::ApplicationState()> applicationState;
        // The status item's menu presentation; empty: the menu pops up at the pointer.
        StatusBarController::PresentMenu presentStatusMenu;
        // Whether a tray host shows the status item. Required; standard: asks the desktop.
        std::function<bool()> systemTrayAvailable;
        // The update controller; null: none (the menu's check stays disabled).
        AppUpdateController* appUpdater = nullptr;
        // Restarts the application; the delegate owns it. Standard waitForParentExit: its wait.
        std::unique_ptr<AppRelauncher> relauncher;
        // A replacement whose parent has exited takes over the session here; false when another
        // launch got there first (this replacement then quits without starting up). Required;
        // standard: true.
        std::function<bool()> claimInstance;
        // Whether capturing the screen is permitted now; empty: the display capture's answer.
        std::function<bool()> capturePermitted;
        // Where the conversation history lives. Required; standard: the conversation storage
        // folder (conversationStorageDirectory()).
        QString conversationDirectory;
        // The conversation history behind the recent-conversations menu and the history
        // browser. Required; standard: the conversations' own history, through the delegate's
        // historyService().
        ConversationHistoryBrowserController::Load loadHistoryPage;
        ConversationHistoryBrowserController::Delete deleteConversations;
        // The folder the history browser reveals. Required; standard: `conversationDirectory`.
        QString historyDirectory;
        // Opens a stored conversation chosen in the lists. Required; standard: the delegate's
        // openStoredConversation().
        std::function<void(QUuid id)> openConversation;
    };

    using ConversationState = ApplicationLifecycle::ConversationState;
    static constexpr std::chrono::milliseconds kTerminationSaveBound = ApplicationLifecycle::kTerminationSaveBound;
    // Longest wait of the start-up for the desktop's answers to the hot-key registrations
    // before it decides whether the settings window or the guide must offer another shortcut;
    // later answers still reach the menus.
    static constexpr std::chrono::milliseconds kShortcutAnswersBound {30'000};

    static inline const QString kOnboardingCompletedKey = QStringLiteral("vantorel.onboarding.completed.v1");
    static inline const QString kOnboardingDismissedKey = QStringLiteral("vantorel.onboarding.dismissed.v1");

    explicit AppDelegate(Configuration configuration, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Launch, relaunch, quit and termination, and the lifecycle phase (ApplicationLifecycle).
    ApplicationLifecycle& lifecycle() const { return *m_lifecycle; }
    bool terminating() const { return m_lifecycle->terminating(); }
    bool preparingRelaunch() const { return m_lifecycle->preparingRelaunch(); }
    void setConversationState(std::optional<ConversationState> state)
    {
        m_lifecycle->setConversationState(std::move(state));
    }
    // The start-up routine; runs once per process.
    void performStartup();
    // A relaunched instance shows itself once started.
    void revealAfterRelaunch();
    // Reopen and the end of the program.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The status menu's quit.
    void requestQuit() { m_lifecycle->requestQuit(); }
    void applicationWillTerminate();
    void stopActivitiesForTermination();

    double launchStartedAt() const { return m_launchStartedAt; }
    bool showsFirstLaunchGuideOnLaunch() const { return m_onboarding->showsFirstLaunchGuideOnLaunch(); }
    StatusBarController* statusBar() const { return m_menus ? m_menus->statusBar() : nullptr; }
    ProductUsageReporter& usageReporter() const { return *m_usageReporter; }

    // ---- Start-up ------------------------------------------------------------------------
    // Pushes the shortcut configuration to the status menu, a running capture and the guide.
    void propagateShortcuts();

    // ---- Conversations (AppDelegateConversations.cpp) ----------------------------------------
    // The conversation coordinator, once start-up has opened the history and built it.
    ConversationDesk* conversations() const { return m_conversations.get(); }

    // ---- Menus and status item (ApplicationMenus) -------------------------------------------
    ApplicationMenus& menus() const { return *m_menus; }
    // The status menu's commands, by the name of their action.
    static inline const QString& kStartCaptureCommand = ApplicationMenus::kStartCaptureCommand;
    static inline const QString& kStartExplanationCommand = ApplicationMenus::kStartExplanationCommand;
    static inline const QString& kShowShortcutSettingsCommand = ApplicationMenus::kShowShortcutSettingsCommand;
    static inline const QString& kClosePinsCommand = ApplicationMenus::kClosePinsCommand;
    static inline const QString& kShowWelcomeCommand = ApplicationMenus::kShowWelcomeCommand;
    static inline const QString& kShowFeedbackCommand = ApplicationMenus::kShowFeedbackCommand;
    static inline const QString& kShowAboutCommand = ApplicationMenus::kShowAboutCommand;
    static inline const QString& kCheckForUpdatesCommand = ApplicationMenus::kCheckForUpdatesCommand;
    static inline const QString& kRequestQuitCommand = ApplicationMenus::kRequestQuitCommand;
    static inline const QString& kPerformCloseCommand = ApplicationMenus::kPerformCloseCommand;

    void updateShortcutTitles() { m_menus->updateShortcutTitles(); }
    void menuNeedsUpdate() { m_menus->menuNeedsUpdate(); }
    bool validateMenuItem(const QAction* item) const { return m_menus->validateMenuItem(item); }
    void showAbout();
    void checkForUpdates();
    void showShortcutSettings();
    void showSettingsWindow();
    void showWelcome();
    void showFeedback();

    // ---- Settings, About, updates and feedback (AppDelegateWindows.cpp) -----------------------
    // The settings window's close handler: forgets it and lets a waiting capture resume.
    void shortcutSettingsClosed();
    ShortcutSettingsWindow* shortcutSettingsWindow() const { return m_shortcutSettings.data(); }
    AboutWindow* aboutWindow() const { return m_aboutWindow.data(); }
    // Opens a web address; empty: the desktop's URL handler. For tests.
    void setOpenURL(std::function<bool(const QUrl&)> openURL) { m_openURL = std::move(openURL); }
    // Shows a modal alert of the settings-like flows; empty: runs it. For tests.
    void setShowAlert(std::function<void(QMessageBox&)> showAlert) { m_showAlert = std::move(showAlert); }
    AppUpdateController* appUpdater() const { return m_appUpdater.data(); }
    UpdatePromptWindow* updatePrompt() const { return m_updatePrompt.data(); }

    // ---- Relaunch and the permission window (AppDelegateRelaunch.cpp) -------------------------
    // The settings window's new interface language: offers to reopen in it.
    void offerInterfaceLanguageRelaunch(AppLanguage language);
    void relaunchForInterfaceLanguage(QPointer<ShortcutSettingsWindow> window);
    QCoro::Task<> relaunchForPermission();
    void showScreenRecordingPermission();
    bool canReopenWithoutLoss() const;
    // Pins, the current conversation or a history window: what a relaunch would close.
    bool hasWorkARelaunchTouches() const;
    void permissionWindowClosed();
    bool isPermissionWindowReopening() const;
    ScreenRecordingPermissionWindow* permissionWindow() const { return m_permissionWindow.data(); }

    QMenu* mainMenu() const { return m_menus->mainMenu(); }
    QMenu* statusMenu() const { return m_menus->statusMenu(); }
    QAction* captureMenuItem() const { return m_menus->captureMenuItem(); }
    QAction* explainMenuItem() const { return m_menus->explainMenuItem(); }
    QAction* statusMenuItem(const QString& command) const { return m_menus->statusMenuItem(command); }
    bool shortcutAvailable() const { return m_menus->shortcutAvailable(); }
    GlobalShortcutController* shortcuts() const { return m_shortcuts.data(); }
    // The lines the desktop's configuration needs for the hot keys in force (wlroots
    // compositors), which the settings window's note shows; none where the keys are registered.
    QStringList desktopConfigurationLines() const;

    // ---- First launch and the onboarding tour (OnboardingController) ------------------------
    OnboardingController& onboarding() const { return *m_onboarding; }
    // Whether capturing the screen is permitted now; empty: the display capture's answer.
    const std::function<bool()>& capturePermitted() const { return m_capturePermitted; }
    // Whether the first-launch guide may offer the practice capture: the configured check, else
    // the display capture's answer (permitted, or its desktop asks when the capture is made).
    bool captureMayBeTried() const;
    // The history's first page, which tells the first-launch check of an existing user.
    const ConversationHistoryBrowserController::Load& historyPageLoader() const { return m_loadHistoryPage; }
    // ---- Conversation history (AppDelegateHistory.cpp) ---------------------------------------
    // Whether a conversation may be opened from history now.
    bool isConversationEntryAvailable() const;
    void openHistoryConversation(const QUuid& id);
    // Opens a stored conversation in a reading card beside the status item (the standard
    // `openConversation`).
    void openStoredConversation(const QUuid& id);
    // The lists' way to the history through the conversation desk, once it is built.
    ConversationHistoryService* historyService() const;
    void showHistoryBrowser();
    RecentConversationsMenuController* recentConversations() const { return m_recentConversations.get(); }
    ConversationHistoryBrowserController* historyBrowser() const { return m_historyBrowser.get(); }

    // ---- Account sign-in (AppDelegateAccount.cpp) -------------------------------------------
    // Shows the sign-in window (one at a time). The settings window's account section and a
    // translation that needs a signed-in account open it through here; a running capture
    // steps aside while it is open.
    void showSignInWindow();
    WebMembershipController* membership() const;
    SignInWindow* signInWindow() const;

    // ---- Capture dispatch and pins (CaptureController) ------------------------------------
    CaptureController& capture() const { return *m_capture; }
    // Where the hot keys, the status menu and onboarding send their capture requests.
    CaptureRequestRouter& captureRequests() const { return *m_captureRequests; }
    PinBoard& pinBoard() const { return *m_pinBoard; }
    // A global shortcut's action asked for by a launch (`vantorel --capture`): runs as its hot
    // key does, once start-up has been performed.
    void performShortcutAction(ShortcutAction action);
    // The delegate's windows open now.
    QList<DelegateWindow> openDelegateWindows() const;
    // OCR, translation and explain of every pin.
    PinProcessingController* pinProcessing() const { return m_pinProcessing.data(); }
    // The conversation callbacks of a new capture session.
    void installConversationCallbacks(CaptureSession* session);

signals:
    // The start-up routine has begun: this instance now serves the session.
    void startupBegan();
    // The application's termination has been carried out; the event loop may end.
    void terminated();

private:
    void handleReopen();
    bool isGuideDueAtLaunch() const;

    // Start-up, menus and capture helpers.
    // The capture controller, with the standard capture where the configuration leaves it out.
    void installCapture(Configuration& configuration);
    void installCaptureDefaults();
    std::unique_ptr<CaptureController> m_capture;
    std::unique_ptr<CaptureRequestRouter> m_captureRequests;
    std::unique_ptr<PinBoard> m_pinBoard;
    std::unique_ptr<OnboardingController> m_onboarding;
    static QCoro::Task<> runStartupTask(QPointer<AppDelegate> delegate, CancellationToken task);
    // A pin's explain: ends a running capture and explains the pin's image in the conversation
    // panel, placed and kept beside the pin.
    void explainPin(const QImage& image, const CaptureCore::Rect& frame, const CaptureCore::Size& originalSize);
    // A pin's explain asked for before the history store opened, carried out once the
    // conversations exist (see openConversations).
    void explainPendingPin();
    void buildConversations();
    static QCoro::Task<> openConversations(QPointer<AppDelegate> delegate);
    // The alert after a stored conversation failed to open; the recent menu reloads after it.
    void showConversationOpenFailure(const QString& description);
    void tearDownConversations();
    // Builds the account sign-in service: the client, the controller and its verification.
    void installAccountSignIn();
    // Shown once at start-up when no tray host shows the status item.
    void showNoTrayHostNote();
    // The settings window's note: no tray host, and the lines the desktop's configuration
    // needs for the hot keys (wlroots compositors).
    void refreshSettingsNote();
    // The update prompt, built on first use and brought forward.
    UpdatePromptWindow* showUpdatePrompt();
    void observeUpdater();

    const double m_launchStartedAt;
    // Declared first, so that it goes last: everything asks it whether the program is ending.
    std::unique_ptr<ApplicationLifecycle> m_lifecycle;
    UserDefaults& m_defaults;
    const std::unique_ptr<ProductUsageReporter> m_usageReporter;
    // Actions launches asked for before start-up, run after it in order.
    QList<ShortcutAction> m_pendingShortcutActions;
    // Set once no tray host was found: the settings window's note then says how to reach the
    // program, with the hot keys in force.
    bool m_noTrayHost = false;

    // Capture dispatch, pins, menus and the status item.
    const PlatformServices m_platform;
    AISettingsStore* const m_aiSettings;
    ShortcutSettingsStore* m_shortcutStore = nullptr;
    GlobalShortcutController::RegisterOperation m_registerHotKey;
    std::function<bool()> m_systemTrayAvailable;
    QPointer<AppUpdateController> m_appUpdater;
    QPointer<UpdatePromptWindow> m_updatePrompt;
    QPointer<ScreenRecordingPermissionWindow> m_permissionWindow;
    std::function<bool()> m_capturePermitted;
    QPointer<ShortcutSettingsWindow> m_shortcutSettings;
    QPointer<AboutWindow> m_aboutWindow;
    std::function<bool(const QUrl&)> m_openURL;
    std::function<void(QMessageBox&)> m_showAlert;
    QPointer<GlobalShortcutController> m_shortcuts;
    QPointer<PinProcessingController> m_pinProcessing;
    std::unique_ptr<ApplicationMenus> m_menus;

    // The conversation history's lists and what they read.
    void installHistory();
    ConversationHistoryBrowserController::Load m_loadHistoryPage;
    // The lists' way to the history: the conversation coordinator, once it is built.
    QPointer<ConversationHistoryService> m_historyService;
    ConversationHistoryBrowserController::Delete m_deleteConversations;
    QString m_historyDirectory;
    std::function<void(QUuid)> m_openConversation;
    std::unique_ptr<RecentConversationsMenuController> m_recentConversations;
    std::unique_ptr<ConversationHistoryBrowserController> m_historyBrowser;

    // The account sign-in service, for the life of the delegate.
    std::unique_ptr<WebMembershipBillingClient> m_membershipClient;
    QPointer<WebMembershipController> m_membership;
    QPointer<SignInWindow> m_signInWindow;
    // The conversation panel and the coordinator that drives it (which goes first).
    QString m_conversationDirectory;
    bool m_conversationsRequested = false;
    // The pin whose explain came before the conversations: the pin's own processing still
    // holds it unless OCR, translation or a cancel replaced the request, or the pin closed.
    QPointer<PinWindow> m_pendingPinExplanation;
    std::unique_ptr<AIConversationPanel> m_conversationPanel;
    std::unique_ptr<ConversationDesk> m_conversations;
};
