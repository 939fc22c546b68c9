// Relaunching: the orchestration shared by the language change, the permission window and an
// installed update (save, start the replacement, quit), and the screen-recording permission
// window that asks for it.
#include "app/AppDelegate.h"

#include <memory>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "capture/display/DisplayCapture.h"
#include "conversations/coordinator/ConversationCoordinator.h"
#include "conversations/coordinator/ConversationDesk.h"
#include "platform/DisplayCaptureBackend.h"
#include "shell/AppRelauncher.h"
#include "shell/LocalizedText.h"
#include "widgets/CloseCommandMonitor.h"

namespace {

// Carries the user's wish to reopen the program from a window to
// ApplicationLifecycle::relaunchAndQuit. The settings window offers it after a language change,
// and the permission window offers it once screen capture may be granted. Both paths run as
// coroutines and hold the delegate through a QPointer, because it can be gone by the time an
// answer or a failure arrives. The permission window lives in m_permissionWindow: opening it
// suspends capture, and closing it must report back to m_capture. What counts as work a relaunch
// would touch is decided in one place, used for the window's note and for its live check.
constexpr double kPermissionPollIntervalSeconds = 1;
constexpr int kPermissionPollCount = 120;

}  // namespace

// ---- Interface language ----------------------------------------------------------------------

void AppDelegate::offerInterfaceLanguageRelaunch(AppLanguage language)
{
    ShortcutSettingsWindow* window = m_shortcutSettings;
    // The alert is a sheet of the settings window, so without that window there is nothing to
    // attach it to, and a second offer must not stack on a sheet already showing.
    if (!window || preparingRelaunch() || CloseCommandMonitor::hasAttachedSheet(window))
        return;
    // The offer speaks the language just chosen.
    const AppLanguage shown = resolveAppLanguage(language, preferredLanguageCodes());
    auto* alert = new QMessageBox(QMessageBox::Information, localizedText(QStringLiteral("设置"), shown),
        localizedText(QStringLiteral("重新打开 Vantorel 以应用界面语言。"), shown), QMessageBox::NoButton, window);
    alert->setInformativeText(
        localizedText(QStringLiteral("会话按历史保存设置保留。普通贴图请先保存，进行中的请求会停止。"), shown));
    QPushButton* reopen = alert->addButton(
        localizedText(QStringLiteral("重新打开并应用"), shown), QMessageBox::AcceptRole);
    alert->addButton(localizedText(QStringLiteral("稍后"), shown), QMessageBox::RejectRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<AppDelegate> delegate(this);
    const QPointer<ShortcutSettingsWindow> settings(window);
    // Escape and the later button both end here with a different clickedButton, so nothing
    // happens. Reading the raw alert pointer is valid because the alert itself is emitting this
    // signal.
    connect(alert, &QMessageBox::finished, this, [delegate, settings, alert, reopen] {
        if (!delegate || alert->clickedButton() != reopen)
            return;
        delegate->relaunchForInterfaceLanguage(settings);
    });
    // When set, m_showAlert presents the alert in place of open(). open() returns at once, so the
    // answer only arrives through finished, and the alert has to be on the heap.
    if (m_showAlert)
        m_showAlert(*alert);
    else
        alert->open();
}

void AppDelegate::relaunchForInterfaceLanguage(QPointer<ShortcutSettingsWindow> window)
{
    const QPointer<AppDelegate> delegate(this);
    // The pointers are parameters and not captures: a coroutine copies its parameters into its
    // frame, while captures would die with this temporary lambda at the first suspension.
    [](QPointer<AppDelegate> delegate, QPointer<ShortcutSettingsWindow> window) -> QCoro::Task<> {
        QString failure;
        try {
            // The second argument is resumeGuide, as relaunchForPermission names it; a language
            // change does not send the user back to the guide.
            QCoro::Task<> relaunch = ApplicationLifecycle::relaunchAndQuit(
                delegate ? &delegate->lifecycle() : nullptr, false);
            co_await relaunch;
            co_return;
        } catch (const AppRelauncher::RelaunchError& error) {
            // The failure text is only stored here, and shown below once both handlers share one
            // path. RelaunchError comes first because it brings a localized description.
            failure = error.localizedDescription();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // A window closed in the meantime hears of nothing.
        if (!delegate || !window)
            co_return;
        auto* alert = new QMessageBox(
            QMessageBox::Warning, localizedText(QStringLiteral("设置")), failure, QMessageBox::Ok, window);
        alert->setWindowModality(Qt::WindowModal);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        if (delegate->m_showAlert)
            delegate->m_showAlert(*alert);
        else
            alert->open();
    }(delegate, window);
}

// ---- Screen-recording permission -------------------------------------------------------------

bool AppDelegate::isPermissionWindowReopening() const
{
    // Settings, About and the update check refuse to open while this is true.
    return m_permissionWindow && m_permissionWindow->isReopening();
}

void AppDelegate::showScreenRecordingPermission()
{
    if (terminating())
        return;
    if (m_permissionWindow) {
        m_permissionWindow->show();
        m_permissionWindow->raise();
        m_permissionWindow->activateWindow();
        return;
    }
    // A capture that failed for want of permission has ended; anything else waits.
    m_capture->suspendCaptureForWindow(DelegateWindow::permission);
    // Decided once, as the window opens, whereas canReopenWithoutLoss is asked again later. With
    // one pin open the note is set and the check answers false; closing the pin changes the check
    // but not the note.
    std::optional<QString> note;
    if (hasWorkARelaunchTouches())
        note = localizedText(QStringLiteral("普通贴图请先保存；会话按你的历史保存设置保留。准备好后点击重新打开。"));
    const QPointer<AppDelegate> delegate(this);
    ScreenRecordingPermissionWindow::Check permitted = m_capturePermitted;
    // The backend pointer is copied into the check, so it does not go through the delegate.
    // Without a backend the answer is not permitted.
    if (!permitted)
        permitted = [backend = m_platform.displayCapture] { return backend && backend->isCapturePermitted(); };
    auto* window = new ScreenRecordingPermissionWindow(
        permitted,
        // There is no desktop page that grants screen capture.
        [] { return false; }, [delegate] { return delegate && delegate->canReopenWithoutLoss(); }, note,
        kPermissionPollIntervalSeconds, kPermissionPollCount,
        [delegate]() -> QCoro::Task<> {
            if (!delegate)
                co_return;
            // Nothing is caught here or in relaunchForPermission, so a failed relaunch reaches
            // whoever awaits this task.
            QCoro::Task<> relaunch = delegate->relaunchForPermission();
            co_await relaunch;
        });
    // Where the desktop itself asks the user, say what it asks; where it lets only an installed
    // program capture (KWin), say to install it.
    using Guidance = DisplayCaptureBackend::PermissionGuidance;
    const Guidance guidance = m_platform.displayCapture ? m_platform.displayCapture->permissionGuidance()
                                                        : Guidance::none;
    if (guidance == Guidance::desktopQuestion)
        window->describeDesktopQuestion();
    else if (guidance == Guidance::installedProgram)
        window->describeKWinInstallation();
    window->onDismiss = [delegate] {
        if (delegate)
            delegate->permissionWindowClosed();
    };
    m_permissionWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
    window->startMonitoring();
}

bool AppDelegate::canReopenWithoutLoss() const
{
    // Stricter than the note's condition: besides pins and conversations, any open delegate window
    // that holds a relaunch makes this false.
    return !terminating() && !hasWorkARelaunchTouches() && !DelegateWindowRule::anyHoldsRelaunch(openDelegateWindows());
}

bool AppDelegate::hasWorkARelaunchTouches() const
{
    if (!m_pinBoard->pins().isEmpty())
        return true;
    // An open history window counts even when the coordinator has no current conversation. Before
    // buildConversations has run there is no desk, which counts as no work.
    return m_conversations
        && (m_conversations->coordinator().conversation() || !m_conversations->historyWindowIDs().isEmpty());
}

QCoro::Task<> AppDelegate::relaunchForPermission()
{
    if (terminating())
        co_return;
    // The new instance takes the user back to the guide while onboarding runs.
    const bool resumeGuide = m_onboarding->firstLaunchGuide() || m_onboarding->isOnboardingPending();
    QCoro::Task<> relaunch = ApplicationLifecycle::relaunchAndQuit(m_lifecycle.get(), resumeGuide);
    co_await relaunch;
}

void AppDelegate::permissionWindowClosed()
{
    // Called from the window's own onDismiss, so deletion waits for the event loop. Clearing the
    // pointer now lets the next request build a new window.
    if (m_permissionWindow) {
        m_permissionWindow->deleteLater();
        m_permissionWindow = nullptr;
    }
    m_capture->delegateWindowClosed(DelegateWindow::permission);
}
