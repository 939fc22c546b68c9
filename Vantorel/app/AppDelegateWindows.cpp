// The delegate's own windows: settings (with the note shown when no tray host runs), About,
// the update check, the feedback page and the first-launch guide reopened from the menu.
#include "app/AppDelegate.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "app/StatusBarController.h"
#include "capture/session/CaptureSession.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"
#include "settings/AboutWindow.h"
#include "settings/ShortcutSettingsWindow.h"
#include "settings/UpdatePromptWindow.h"
#include "shell/AboutMetadata.h"
#include "shell/AppRelauncher.h"
#include "shell/AppUpdating.h"
#include "shell/HotKey.h"
#include "shell/LanguagePreferences.h"
#include "shell/LocalizedText.h"
#include "shell/LoginItemController.h"

namespace {

// Opens the delegate's secondary windows and connects their callbacks to the rest of the program.
// Settings, About and the update prompt each sit in a member pointer: a second request brings the
// existing window forward, and dismissal schedules its deletion and clears the pointer. Settings
// and About also suspend capture on opening and report their closing to m_capture, which the
// update prompt does not. Hot-key changes made in the settings window go out through
// propagateShortcuts, and refreshSettingsNote then rebuilds the window's note. Updater signals
// feed the update prompt, and an installation that finishes while the prompt is open ends in a
// relaunch.
Q_LOGGING_CATEGORY(lcTray, "com.vantorel.app.tray", QtInfoMsg)

// The status icon drawn at this scale (18 points) is the About window's picture.
constexpr qreal kAboutIconScale = 3.2;

void bringForward(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// How to reach a program without a tray icon: launching it again opens its menu, and the hot keys
// that are registered. A key the desktop or another program holds does nothing, so the note
// never tells the user to press it; without the capture key the menu is the way to capture.
QString noTrayHostNote(const ShortcutConfiguration& configuration, const QList<ShortcutAction>& failed)
{
    // The order of the tests matters: with both keys failed, this branch wins and names no key at
    // all. A failed capture key also drops a working explain key from the note.
    if (failed.contains(ShortcutAction::capture))
        return localizedText(
            QStringLiteral("未找到系统托盘，Vantorel 没有托盘图标。再次启动 Vantorel 可打开菜单，从菜单开始截图。"));
    if (failed.contains(ShortcutAction::explain))
        return localizedText(
            QStringLiteral("未找到系统托盘，Vantorel 没有托盘图标。再次启动 Vantorel 可打开菜单；按 %@ 截图。"),
            {configuration.capture.displayText()});
    // Reached only when neither key failed. The list fills the placeholders in order, capture
    // first and explain second.
    return localizedText(QStringLiteral("未找到系统托盘，Vantorel 没有托盘图标。再次启动 Vantorel 可打开菜单；按 %@ "
                                        "截图，按 %@ 截图并 AI 解释。"),
        {configuration.capture.displayText(), configuration.explain.displayText()});
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------------------

void AppDelegate::showShortcutSettings()
{
    showSettingsWindow();
}

void AppDelegate::showSettingsWindow()
{
    // m_shortcuts is created during start-up and dereferenced below, so a request that comes
    // earlier is dropped. A capture session that is saving is left undisturbed.
    if (terminating() || isPermissionWindowReopening() || (m_capture->session() && m_capture->session()->isSaving())
        || !m_shortcuts)
        return;
    // Comes before the check for an existing window, so bringing an open settings window forward
    // suspends capture as well.
    m_capture->suspendCaptureForWindow(DelegateWindow::settings);
    if (m_shortcutSettings) {
        bringForward(m_shortcutSettings);
        return;
    }
    auto* window = new ShortcutSettingsWindow(*m_shortcuts, nullptr, LanguagePreferences(UserDefaults::standard()),
        m_appUpdater.data(), m_usageReporter.get());
    const QPointer<AppDelegate> delegate(this);
    // propagateShortcuts passes the new bindings to the menu titles, the capture session and the
    // guide. The note follows because it quotes the bindings and depends on which keys failed.
    window->onChange = [delegate] {
        if (!delegate)
            return;
        delegate->propagateShortcuts();
        delegate->refreshSettingsNote();
    };
    window->onDismiss = [delegate] {
        if (delegate)
            delegate->shortcutSettingsClosed();
    };
    window->onApplyInterfaceLanguage = [delegate](AppLanguage language) {
        if (delegate)
            delegate->offerInterfaceLanguageRelaunch(language);
    };
    // Must be set before refreshSettingsNote, which returns at once without it. Refreshing before
    // the window is shown means it appears with its note in place.
    m_shortcutSettings = window;
    refreshSettingsNote();
    bringForward(window);
}

QStringList AppDelegate::desktopConfigurationLines() const
{
    QStringList lines;
    if (!m_platform.hotKeys || !m_shortcuts)
        return lines;
    for (ShortcutAction action : GlobalShortcutController::registeredActions()) {
        const ShortcutBinding binding = m_shortcuts->configuration().binding(action);
        // An action for which the backend returns no line is skipped. An empty result is how the
        // caller knows to leave the whole paragraph out.
        if (const std::optional<std::string> line = m_platform.hotKeys->configurationLine(
                HotKey::purpose(action), binding.keyCode, binding.carbonModifiers()))
            lines.append(QString::fromStdString(*line));
    }
    return lines;
}

void AppDelegate::refreshSettingsNote()
{
    if (!m_shortcutSettings)
        return;
    QStringList paragraphs;
    if (m_noTrayHost && m_shortcuts)
        paragraphs.append(noTrayHostNote(m_shortcuts->configuration(), m_shortcuts->failedActions()));
    // Where the desktop binds only the keys its configuration names, the note gives the lines.
    if (const QStringList lines = desktopConfigurationLines(); !lines.isEmpty()) {
        paragraphs.append(
            localizedText(QStringLiteral("这个桌面只响应它配置文件中的快捷键。请把下面几行加入配置文件（sway："
                                         "~/.config/sway/config），然后重新载入配置："))
            + u'\n' + lines.join(u'\n'));
    }
    // An empty note is set only to clear an old one. With no paragraphs and an empty label the
    // window is left alone; with no paragraphs and text still showing, the empty string replaces
    // it.
    if (!paragraphs.isEmpty() || !m_shortcutSettings->noteLabel()->text().isEmpty())
        m_shortcutSettings->setNote(paragraphs.join(QStringLiteral("\n\n")));
}

void AppDelegate::shortcutSettingsClosed()
{
    if (m_shortcutSettings) {
        // Not on the call stack's own window: it is still finishing its close.
        m_shortcutSettings->deleteLater();
        m_shortcutSettings = nullptr;
    }
    // Reported even if the pointer was already cleared, so the suspension made on opening is
    // matched.
    m_capture->delegateWindowClosed(DelegateWindow::settings);
}

void AppDelegate::showNoTrayHostNote()
{
    if (m_systemTrayAvailable())
        return;
    qCWarning(lcTray, "No system tray is available: the status item cannot be shown");
    // Set before the window opens, because the refresh inside showSettingsWindow reads it. If that
    // call declines to open, the flag stays and the next opening carries the note.
    m_noTrayHost = true;
    showSettingsWindow();
    // Needed when the settings window was already open: showSettingsWindow then only brings it
    // forward and returns before its own refresh.
    refreshSettingsNote();
}

// ---- About, updates and feedback ---------------------------------------------------------------

void AppDelegate::showAbout()
{
    if (terminating() || isPermissionWindowReopening() || (m_capture->session() && m_capture->session()->isSaving()))
        return;
    m_capture->suspendCaptureForWindow(DelegateWindow::about);
    if (m_aboutWindow) {
        bringForward(m_aboutWindow);
        return;
    }
    AboutMetadata metadata = AboutMetadata::fromInfoDictionary(
        BuildInfo::infoDictionary(), StatusBarController::drawIcon(kAboutIconScale, Qt::white));
    auto* window = new AboutWindow(std::move(metadata), m_appUpdater.data());
    const QPointer<AppDelegate> delegate(this);
    // The callback runs inside the window that is closing, hence deleteLater and not delete. The
    // member is cleared at once so that a new request does not raise a window about to go.
    window->onDismiss = [delegate] {
        if (!delegate)
            return;
        if (delegate->m_aboutWindow) {
            delegate->m_aboutWindow->deleteLater();
            delegate->m_aboutWindow = nullptr;
        }
        delegate->capture().delegateWindowClosed(DelegateWindow::about);
    };
    m_aboutWindow = window;
    bringForward(window);
}

void AppDelegate::checkForUpdates()
{
    if (terminating() || isPermissionWindowReopening() || !m_appUpdater || !m_appUpdater->canCheckForUpdates())
        return;
    // Returns no result here; the outcome arrives through the signals connected in observeUpdater.
    m_appUpdater->checkForUpdates();
}

// Returns the one prompt, creating it if needed, so successive results replace each other in the
// same window. It does not test for termination; the handlers in observeUpdater do so before
// calling it.
UpdatePromptWindow* AppDelegate::showUpdatePrompt()
{
    if (!m_updatePrompt) {
        // Created without a parent, so the deleteLater in onDismiss is what frees it.
        auto* window = new UpdatePromptWindow;
        const QPointer<AppDelegate> delegate(this);
        window->onInstall = [delegate](const UpdateFeedItem& item) {
            if (delegate && delegate->m_appUpdater)
                delegate->m_appUpdater->installUpdate(item);
        };
        window->onDismiss = [delegate] {
            if (delegate && delegate->m_updatePrompt) {
                delegate->m_updatePrompt->deleteLater();
                delegate->m_updatePrompt = nullptr;
            }
        };
        m_updatePrompt = window;
    }
    bringForward(m_updatePrompt);
    return m_updatePrompt;
}

void AppDelegate::observeUpdater()
{
    if (!m_appUpdater)
        return;
    AppUpdateController* updater = m_appUpdater;
    // The signal's second argument is ignored: each update found opens the prompt unless the
    // program is terminating.
    connect(updater, &AppUpdateController::updateFound, this, [this](const UpdateFeedItem& item, bool) {
        if (terminating())
            return;
        showUpdatePrompt()->showAvailable(item, appVersion(), m_appUpdater && m_appUpdater->installsInPlace());
    });
    connect(updater, &AppUpdateController::upToDate, this, [this] {
        if (!terminating())
            showUpdatePrompt()->showUpToDate(appVersion());
    });
    connect(updater, &AppUpdateController::checkFailed, this, [this](const QString& message) {
        if (!terminating())
            showUpdatePrompt()->showFailure(message);
    });
    connect(updater, &AppUpdateController::installFinished, this, [this](bool succeeded, const QString& message) {
        // An open prompt stands for the user's request. If it was dismissed while the installation
        // ran, the pointer is null, so no result is shown and no relaunch follows even on success.
        if (m_updatePrompt)
            m_updatePrompt->showInstallResult(succeeded, message);
        // An AppImage replaced at the user's request reopens as the new version; one replaced by
        // the automatic installation runs from the next launch.
        if (!succeeded || !m_updatePrompt || terminating())
            return;
        const QPointer<AppDelegate> delegate(this);
        // Takes the delegate as a parameter so that it lives in the coroutine frame; a capture
        // would end with this temporary lambda.
        [](QPointer<AppDelegate> delegate) -> QCoro::Task<> {
            try {
                QCoro::Task<> relaunch = ApplicationLifecycle::relaunchAndQuit(
                    delegate ? &delegate->lifecycle() : nullptr, false);
                co_await relaunch;
            } catch (const AppRelauncher::RelaunchError& error) {
                // Still reported as a success: the update is installed and only the relaunch
                // failed, so the message changes but not the outcome.
                if (delegate && delegate->m_updatePrompt)
                    delegate->m_updatePrompt->showInstallResult(true, error.localizedDescription());
            } catch (const std::exception&) {
                // The prompt already says that the update runs from the next launch.
            }
        }(delegate);
    });
}

void AppDelegate::showFeedback()
{
    const QUrl url = AboutMetadata::feedbackURL(
        launchInterfaceLanguage(), BuildInfo::infoDictionary(), BuildInfo::websiteURL());
    // m_openURL, when set, replaces the desktop service. Either one returning false leads to the
    // alert below, which gives the address to open by hand.
    const bool opened = m_openURL ? m_openURL(url) : QDesktopServices::openUrl(url);
    if (opened)
        return;
    QUrl page = BuildInfo::websiteURL();
    // Appends to the site's own path, which has to end in a slash: "/" becomes "/feedback/".
    page.setPath(page.path() + QStringLiteral("feedback/"));
    QMessageBox alert(QMessageBox::Warning, appDisplayName(), localizedText(QStringLiteral("未能打开反馈页面")));
    // Only host and path are shown, without the scheme or the query that the feedback address may
    // carry.
    alert.setInformativeText(
        localizedText(QStringLiteral("请在浏览器中打开 %@ 提交反馈。"), {page.host() + page.path()}));
    alert.addButton(localizedText(QStringLiteral("好")), QMessageBox::AcceptRole);
    // This alert lives on the stack, so it is run with exec(), which blocks until it is closed. A
    // replacement in m_showAlert may use the reference only during the call.
    if (m_showAlert)
        m_showAlert(alert);
    else
        alert.exec();
}

void AppDelegate::showWelcome()
{
    // Passes false, as reopening the program does; start-up passes true when it resumes the guide
    // after a relaunch.
    m_onboarding->showFirstLaunchGuide(false);
}
