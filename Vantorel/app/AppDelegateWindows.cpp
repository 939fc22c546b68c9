// The delegate's own windows: settings (with the note shown when no tray host runs), About,
// the update check and the feedback page.
#include "app/AppDelegate.h"

#include <QDesktopServices>
#include <QGuiApplication>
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
#include "shell/LanguagePreferences.h"
#include "shell/LocalizedText.h"
#include "shell/LoginItemController.h"

namespace {

Q_LOGGING_CATEGORY(lcTray, "com.vantorel.app.tray", QtInfoMsg)

// The status icon drawn at this scale (18 points) is the About window's picture.
constexpr qreal kAboutIconScale = 3.2;

void bringForward(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------------------

void AppDelegate::showShortcutSettings()
{
    showSettingsWindow();
}

void AppDelegate::showSettingsWindow()
{
    if (m_terminating || isPermissionWindowReopening() || (m_session && m_session->isSaving()) || !m_shortcuts)
        return;
    suspendCaptureForWindow(DelegateWindow::settings);
    if (m_shortcutSettings) {
        bringForward(m_shortcutSettings);
        return;
    }
    auto* window = new ShortcutSettingsWindow(*m_shortcuts, nullptr, LanguagePreferences(UserDefaults::standard()),
        m_appUpdater.data(), m_usageReporter.get());
    const QPointer<AppDelegate> delegate(this);
    window->onChange = [delegate] {
        if (delegate)
            delegate->propagateShortcuts();
    };
    window->onDismiss = [delegate] {
        if (delegate)
            delegate->shortcutSettingsClosed();
    };
    window->onApplyInterfaceLanguage = [delegate](AppLanguage language) {
        if (delegate)
            delegate->offerInterfaceLanguageRelaunch(language);
    };
    m_shortcutSettings = window;
    bringForward(window);
}

void AppDelegate::shortcutSettingsClosed()
{
    if (m_shortcutSettings) {
        // Not on the call stack's own window: it is still finishing its close.
        m_shortcutSettings->deleteLater();
        m_shortcutSettings = nullptr;
    }
    delegateWindowClosed(DelegateWindow::settings);
}

void AppDelegate::showNoTrayHostNote()
{
    // Headless platforms (tests, the offscreen renderer) have no desktop to show anything on.
    const QString platform = QGuiApplication::platformName();
    const bool headless = platform == u"offscreen" || platform == u"minimal";
    const bool available = m_systemTrayAvailable ? m_systemTrayAvailable()
                                                 : headless || QSystemTrayIcon::isSystemTrayAvailable();
    if (available)
        return;
    qCWarning(lcTray, "No system tray is available: the status item cannot be shown");
    showSettingsWindow();
    if (m_shortcutSettings && m_shortcuts) {
        const ShortcutConfiguration& configuration = m_shortcuts->configuration();
        m_shortcutSettings->setNote(
            localizedText(QStringLiteral("未找到系统托盘，Vantorel 没有托盘图标。再次启动 Vantorel 可打开菜单；按 %@ "
                                         "截图，按 %@ 截图并 AI 解释。"),
                {configuration.capture.displayText(), configuration.explain.displayText()}));
    }
}

// ---- About, updates and feedback ---------------------------------------------------------------

void AppDelegate::showAbout()
{
    if (m_terminating || isPermissionWindowReopening() || (m_session && m_session->isSaving()))
        return;
    suspendCaptureForWindow(DelegateWindow::about);
    if (m_aboutWindow) {
        bringForward(m_aboutWindow);
        return;
    }
    AboutMetadata metadata = AboutMetadata::fromInfoDictionary(
        BuildInfo::infoDictionary(), StatusBarController::drawIcon(kAboutIconScale, Qt::white));
    auto* window = new AboutWindow(std::move(metadata), m_appUpdater.data());
    const QPointer<AppDelegate> delegate(this);
    window->onDismiss = [delegate] {
        if (!delegate)
            return;
        if (delegate->m_aboutWindow) {
            delegate->m_aboutWindow->deleteLater();
            delegate->m_aboutWindow = nullptr;
        }
        delegate->delegateWindowClosed(DelegateWindow::about);
    };
    m_aboutWindow = window;
    bringForward(window);
}

void AppDelegate::checkForUpdates()
{
    if (m_terminating || isPermissionWindowReopening() || !m_appUpdater || !m_appUpdater->canCheckForUpdates())
        return;
    m_appUpdater->checkForUpdates();
}

UpdatePromptWindow* AppDelegate::showUpdatePrompt()
{
    if (!m_updatePrompt) {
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
    connect(updater, &AppUpdateController::updateFound, this, [this](const UpdateFeedItem& item, bool) {
        if (m_terminating)
            return;
        showUpdatePrompt()->showAvailable(item, appVersion(), m_appUpdater && m_appUpdater->installsInPlace());
    });
    connect(updater, &AppUpdateController::upToDate, this, [this] {
        if (!m_terminating)
            showUpdatePrompt()->showUpToDate(appVersion());
    });
    connect(updater, &AppUpdateController::checkFailed, this, [this](const QString& message) {
        if (!m_terminating)
            showUpdatePrompt()->showFailure(message);
    });
    connect(updater, &AppUpdateController::installFinished, this, [this](bool succeeded, const QString& message) {
        if (m_updatePrompt)
            m_updatePrompt->showInstallResult(succeeded, message);
        // An AppImage replaced at the user's request reopens as the new version; one replaced by
        // the automatic installation runs from the next launch.
        if (!succeeded || !m_updatePrompt || m_terminating)
            return;
        const QPointer<AppDelegate> delegate(this);
        [](QPointer<AppDelegate> delegate) -> QCoro::Task<> {
            try {
                QCoro::Task<> relaunch = relaunchAndQuit(delegate, false);
                co_await relaunch;
            } catch (const AppRelauncher::RelaunchError& error) {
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
    const bool opened = m_openURL ? m_openURL(url) : QDesktopServices::openUrl(url);
    if (opened)
        return;
    QUrl page = BuildInfo::websiteURL();
    page.setPath(page.path() + QStringLiteral("feedback/"));
    QMessageBox alert(QMessageBox::Warning, appDisplayName(), localizedText(QStringLiteral("未能打开反馈页面")));
    alert.setInformativeText(
        localizedText(QStringLiteral("请在浏览器中打开 %@ 提交反馈。"), {page.host() + page.path()}));
    alert.addButton(localizedText(QStringLiteral("好")), QMessageBox::AcceptRole);
    if (m_showAlert)
        m_showAlert(alert);
    else
        alert.exec();
}
