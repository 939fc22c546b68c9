/*
 * Shows a fixed-size window that tells the user what screen capture needs, and relaunches the
 * application once a refused permission turns into a granted one. The permission check, the
 * settings opener, the choice to relaunch unasked and the relaunch itself come in as callbacks.
 * Pressing the settings button starts a polling coroutine; its checks and the application's return
 * to the foreground both lead to checkPermission, which either calls reopenNow or asks the user to
 * press the button. m_closed and m_isReopening shut out new work, and the coroutines hold the
 * window through a QPointer because it may be destroyed while they wait.
 */
#include "settings/ScreenRecordingPermissionWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "settings/WindowAppearance.h"
#include "shell/LocalizedText.h"

namespace {

const QString kGaveUpText = QStringLiteral("如果已经允许截图，点击“重新打开 Vantorel”即可继续。");

}  // namespace

ScreenRecordingPermissionWindow::ScreenRecordingPermissionWindow(Check permissionGranted, Check openSettings,
    Check automaticallyReopen, std::optional<QString> note, double monitorIntervalSeconds, int monitorChecks,
    Reopen reopen, QWidget* parent)
    : UtilityWindow(parent)
    , m_permissionGranted(std::move(permissionGranted))
    , m_openSettings(std::move(openSettings))
    , m_automaticallyReopen(std::move(automaticallyReopen))
    , m_reopen(std::move(reopen))
    , m_monitorIntervalSeconds(monitorIntervalSeconds)
    , m_monitorChecks(monitorChecks)
{
    // A permission already granted here leaves the flag false, so checkPermission ignores it until
    // a later check has been refused.
    m_sawDeniedPermission = !m_permissionGranted();
    setWindowTitle(localizedText(QStringLiteral("允许 Vantorel 截图")));
    WindowAppearance::applyDark(this);

    using WindowAppearance::makeLabel;
    m_heading = makeLabel(
        this, localizedText(QStringLiteral("需要 X11 会话才能截图")), 18, true, WindowAppearance::kLabelColor);
    m_heading->setWordWrap(true);
    m_body = makeLabel(this,
        localizedText(
            QStringLiteral("Vantorel 只能在 X11 会话中截取屏幕。请在登录界面选择 "
                           "X11（Xorg）会话；允许后会尝试自动重新打开，若没有自动返回，点击下方的重新打开按钮。")),
        13, false, WindowAppearance::kSecondaryLabelColor);
    m_body->setWordWrap(true);
    // A caller's note is shown as it is, in place of the default text.
    m_status = makeLabel(this, note ? *note : localizedText(QStringLiteral("系统可能要在重新打开后，才更新权限状态。")),
        12, false, WindowAppearance::kSecondaryLabelColor);
    m_status->setWordWrap(true);
    m_status->setAccessibleName(localizedText(QStringLiteral("权限恢复状态")));
    m_settingsButton = new QPushButton(localizedText(QStringLiteral("打开桌面设置")), this);
    connect(m_settingsButton, &QPushButton::clicked, this, [this] { settingsClicked(); });
    m_reopenButton = new QPushButton(localizedText(QStringLiteral("重新打开 Vantorel")), this);
    connect(m_reopenButton, &QPushButton::clicked, this, [this] { reopenClicked(); });
    // Needs the three labels and both buttons to exist, since it asks them for their sizes.
    layoutContent();

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            returnedToApp();
    });
}

void ScreenRecordingPermissionWindow::describeDesktopQuestion()
{
    m_heading->setText(localizedText(QStringLiteral("在桌面的询问中允许截图")));
    m_body->setText(localizedText(QStringLiteral("截图时桌面会询问是否允许截取屏幕，请选择“允许”。若曾拒绝，"
                                                 "先运行 flatpak permission-remove screenshot screenshot ''。")));
    layoutContent();
}

void ScreenRecordingPermissionWindow::describeKWinInstallation()
{
    m_heading->setText(localizedText(QStringLiteral("安装 Vantorel 后才能在 KDE Plasma 中截图")));
    m_body->setText(localizedText(QStringLiteral("KWin 只允许已安装的程序截取屏幕：请安装 Vantorel（它的桌面文件向 KWin "
                                                 "申请截图服务），运行 kbuildsycoca5 或重新登录，然后重新打开 Vantorel。")));
    layoutContent();
}

ScreenRecordingPermissionWindow::~ScreenRecordingPermissionWindow()
{
    stopMonitoring();
}

void ScreenRecordingPermissionWindow::showStatus(const QString& text)
{
    m_status->setText(text);
    layoutContent();
}

void ScreenRecordingPermissionWindow::layoutContent()
{
    // The page's frames hold the Chinese texts; where a language's texts are longer, the
    // heading, body and status take the lines they need, the buttons their texts' widths, and
    // the window grows to hold them.
    const int settingsWidth = std::max(kSettingsButtonWidthPoints, m_settingsButton->sizeHint().width());
    const int reopenWidth = std::max(kReopenButtonWidthPoints, m_reopenButton->sizeHint().width());
    // The minimums add up to the usual width: 24 + 176 + 14 + 182 + 24 = 420. A settings button
    // that needs 200 widens the window to 444.
    const int width
        = std::max(kWidthPoints, kMarginPoints + settingsWidth + kButtonGapPoints + reopenWidth + kMarginPoints);
    const int textWidth = width - 2 * kMarginPoints;
    int y = kMarginPoints;
    // Places a label at y and moves y past it and its gap. At the minimum heights y runs 24, 58,
    // 126, 188, and the window ends at 188 + 32 + 24 = 244.
    const auto stack = [&](QLabel* label, int minimumHeight, int gapBelow) {
        const int height = std::max(minimumHeight, label->heightForWidth(textWidth));
        label->setGeometry(kMarginPoints, y, textWidth, height);
        y += height + gapBelow;
    };
    stack(m_heading, kHeadingHeightPoints, 8);
    stack(m_body, kBodyHeightPoints, 10);
    stack(m_status, kStatusHeightPoints, 14);
    m_settingsButton->setGeometry(kMarginPoints, y, settingsWidth, kButtonHeightPoints);
    // Measured from the right edge, so spare width lands between the two buttons.
    m_reopenButton->setGeometry(width - kMarginPoints - reopenWidth, y, reopenWidth, kButtonHeightPoints);
    setFixedSize(width, y + kButtonHeightPoints + kMarginPoints);
}

void ScreenRecordingPermissionWindow::stopMonitoring()
{
    if (m_monitorTask) {
        m_monitorTask->cancel();
        m_monitorTask.reset();
    }
}

void ScreenRecordingPermissionWindow::startMonitoring()
{
    if (m_closed || m_isReopening)
        return;
    // A second start replaces the run in progress, and the count of checks begins anew.
    stopMonitoring();
    const CancellationToken task;
    m_monitorTask = task;
    // A QCoro task runs at once up to its first wait, so with no checks configured the give-up
    // text is already set when this returns. m_monitorTask has to be set before the call, or it
    // would be filled again after gaveUp had cleared it.
    runMonitor(QPointer<ScreenRecordingPermissionWindow>(this), task);
}

QCoro::Task<> ScreenRecordingPermissionWindow::runMonitor(
    QPointer<ScreenRecordingPermissionWindow> window, CancellationToken task)
{
    if (!window)
        co_return;
    const auto gaveUp = [&] {
        window->m_monitorTask.reset();
        window->showStatus(localizedText(kGaveUpText));
    };
    if (window->m_monitorChecks <= 0) {
        gaveUp();
        co_return;
    }
    const double interval = window->m_monitorIntervalSeconds;
    // The pause comes before the check: an interval of 2 seconds and 3 checks look after about 2,
    // 4 and 6 seconds, then give up.
    for (int polls = 0;;) {
        try {
            QCoro::Task<> pause = sleepFor(interval, task);
            co_await pause;
        } catch (const TaskCancelled&) {
            // Cancelling is the work of stopMonitoring, whose callers look after the window's
            // state, so it is left untouched here.
            co_return;
        }
        if (!window || task.isCancelled())
            co_return;
        if (!window->m_closed && !window->m_isReopening)
            window->checkPermission();
        // checkPermission cancels this task when it acts on a grant; going on could cover its
        // message with the give-up text after the last poll.
        if (!window || window->m_isReopening || task.isCancelled())
            co_return;
        if (++polls >= window->m_monitorChecks) {
            gaveUp();
            co_return;
        }
    }
}

void ScreenRecordingPermissionWindow::checkPermission()
{
    if (!m_permissionGranted()) {
        m_sawDeniedPermission = true;
        return;
    }
    if (!m_sawDeniedPermission)
        return;
    // Cleared before the callback is asked, so one grant is acted on once; a new refusal has to be
    // seen before the next.
    m_sawDeniedPermission = false;
    stopMonitoring();
    if (m_automaticallyReopen())
        reopenNow();
    else
        showStatus(
            localizedText(QStringLiteral("权限已开启。当前仍有工作内容，请先保存，再点击“重新打开 Vantorel”。")));
}

void ScreenRecordingPermissionWindow::returnedToApp()
{
    // Looks at once instead of waiting for the next poll, and does not use up one of the counted
    // checks. With no monitoring in progress, a return to the application triggers nothing.
    if (m_monitorTask && !m_closed && !m_isReopening)
        checkPermission();
}

void ScreenRecordingPermissionWindow::settingsClicked()
{
    if (m_closed || m_isReopening)
        return;
    if (m_openSettings())
        startMonitoring();
    else
        showStatus(localizedText(QStringLiteral(
            "这个桌面没有可打开的截图权限设置。请注销，在登录界面选择 X11（Xorg）会话后再打开 Vantorel。")));
}

void ScreenRecordingPermissionWindow::reopenClicked()
{
    // No permission check comes first: the system may report the new state only after a relaunch,
    // so the user can go ahead regardless.
    reopenNow();
}

void ScreenRecordingPermissionWindow::setControlsEnabled(bool enabled)
{
    m_settingsButton->setEnabled(enabled);
    m_reopenButton->setEnabled(enabled);
    // The window's close button: a close is refused in closeEvent while reopening.
}

void ScreenRecordingPermissionWindow::reopenNow()
{
    if (m_closed || m_isReopening)
        return;
    m_isReopening = true;
    stopMonitoring();
    setControlsEnabled(false);
    showStatus(localizedText(QStringLiteral("正在重新打开 Vantorel…")));
    // The callback is copied into the coroutine, so it stays usable if the window is destroyed
    // during the relaunch.
    runReopen(QPointer<ScreenRecordingPermissionWindow>(this), m_reopen);
}

QCoro::Task<> ScreenRecordingPermissionWindow::runReopen(
    QPointer<ScreenRecordingPermissionWindow> window, Reopen reopen)
{
    bool failed = false;
    try {
        QCoro::Task<> relaunch = reopen();
        co_await relaunch;
    } catch (...) {
        // The reason is the relauncher's; the text says what the user can do.
        failed = true;
    }
    // After a success the window stays locked, as the application is about to quit. Only a failure
    // gives the controls back.
    if (!window || !failed || window->m_closed)
        co_return;
    window->m_isReopening = false;
    window->setControlsEnabled(true);
    window->showStatus(
        localizedText(QStringLiteral("未能重新打开，当前应用仍在运行。请重试，或从托盘菜单退出后再打开。")));
}

void ScreenRecordingPermissionWindow::teardown()
{
    // Set first and not reset later, so this window starts no further monitoring or relaunch.
    m_closed = true;
    stopMonitoring();
    disconnect(qApp, nullptr, this, nullptr);
}

void ScreenRecordingPermissionWindow::closeEvent(QCloseEvent* event)
{
    // Not closable while the relaunch runs; the application ends, or the window becomes usable.
    if (m_isReopening) {
        event->ignore();
        return;
    }
    UtilityWindow::closeEvent(event);
    // A close that follows a direct teardown() ends here, without calling onDismiss.
    if (!event->isAccepted() || m_closed)
        return;
    teardown();
    if (onDismiss)
        onDismiss();
}
