#pragma once

#include <memory>

#include <QPointer>
#include <QString>

#include "app/StatusBarController.h"

class AppDelegate;
class MainMenuKeyEquivalents;
class QAction;
class QMenu;

// The application's menus and its status item: the main menu with its key equivalents, the
// status menu with the two capture items that carry the global shortcuts, the items' enabling
// rules and titles, and the tray item that shows the menu. Its commands run on the delegate,
// which owns it. Main thread only.
class ApplicationMenus {
public:
    // The menus' commands, by the name of their action.
    static inline const QString kStartCaptureCommand = QStringLiteral("startCapture");
    static inline const QString kStartExplanationCommand = QStringLiteral("startExplanation");
    static inline const QString kShowShortcutSettingsCommand = QStringLiteral("showShortcutSettings");
    static inline const QString kClosePinsCommand = QStringLiteral("closePins");
    static inline const QString kShowWelcomeCommand = QStringLiteral("showWelcome");
    static inline const QString kShowFeedbackCommand = QStringLiteral("showFeedback");
    static inline const QString kShowAboutCommand = QStringLiteral("showAbout");
    static inline const QString kCheckForUpdatesCommand = QStringLiteral("checkForUpdates");
    static inline const QString kRequestQuitCommand = QStringLiteral("requestQuit");
    static inline const QString kPerformCloseCommand = QStringLiteral("performClose:");

    // `presentStatusMenu` empty: the status menu pops up at the pointer.
    ApplicationMenus(AppDelegate& delegate, StatusBarController::PresentMenu presentStatusMenu);
    ~ApplicationMenus();
    ApplicationMenus(const ApplicationMenus&) = delete;
    ApplicationMenus& operator=(const ApplicationMenus&) = delete;

    // Builds the main menu, the status menu (with `recentConversations` as its submenu) and the
    // status item, once; start-up calls it.
    void build(QMenu* recentConversations);

    // Titles, key equivalents and the tooltip of the two capture items; refreshes
    // shortcutAvailable().
    void updateShortcutTitles();
    // Before the status menu opens.
    void menuNeedsUpdate();
    // Whether a menu command may run now.
    bool validateMenuItem(const QAction* item) const;

    QMenu* mainMenu() const { return m_mainMenu.get(); }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QAction* captureMenuItem() const { return m_captureMenuItem.data(); }
    QAction* explainMenuItem() const { return m_explainMenuItem.data(); }
    // The status-menu item of a command.
    QAction* statusMenuItem(const QString& command) const;
    // Whether the capture hot key is registered (false once the desktop refused it).
    bool shortcutAvailable() const { return m_shortcutAvailable; }
    StatusBarController* statusBar() const { return m_statusBar.data(); }

private:
    void buildMainMenu();
    void buildStatusMenu(QMenu* recentConversations);

    AppDelegate& m_delegate;
    StatusBarController::PresentMenu m_presentStatusMenu;
    std::unique_ptr<QMenu> m_mainMenu;
    std::unique_ptr<QMenu> m_statusMenu;
    QPointer<MainMenuKeyEquivalents> m_mainMenuKeys;
    QPointer<QAction> m_captureMenuItem;
    QPointer<QAction> m_explainMenuItem;
    QPointer<StatusBarController> m_statusBar;
    bool m_shortcutAvailable = true;
};
