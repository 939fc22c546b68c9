#pragma once

#include <functional>
#include <optional>

#include <QPointer>

#include <QCoro/QCoroTask>

#include "platform/CancellationToken.h"
#include "widgets/UtilityWindow.h"

class QLabel;
class QPushButton;

// Explains that capturing the screen is not permitted in this session (a Wayland session; on
// X11 capture is always permitted), watches for the permission to appear and then relaunches the
// application. Only a change from refused to permitted triggers anything: permission that was
// already there when the window opened never starts a relaunch by itself.
class ScreenRecordingPermissionWindow : public UtilityWindow {
    Q_OBJECT
public:
    static constexpr int kWidthPoints = 420;
    static constexpr int kHeightPoints = 244;

    using Check = std::function<bool()>;
    // Relaunches; returns once the replacement started (the application then quits), throws
    // when it did not.
    using Reopen = std::function<QCoro::Task<>()>;

    ScreenRecordingPermissionWindow(Check permissionGranted, Check openSettings, Check automaticallyReopen,
        std::optional<QString> note, double monitorIntervalSeconds, int monitorChecks, Reopen reopen,
        QWidget* parent = nullptr);
    ~ScreenRecordingPermissionWindow() override;

    // Called once the window has closed.
    std::function<void()> onDismiss;

    // Replaces the heading and body with what a desktop that asks the user itself (through the
    // desktop portal, as GNOME does) will ask, and how to be asked again after a refusal, which
    // such a desktop remembers.
    void describeDesktopQuestion();
    // Replaces the heading and body with what KWin wants before it serves its screenshots: the
    // program installed, its desktop entry asking for them, and KDE's service cache rebuilt.
    void describeKWinInstallation();

    void startMonitoring();
    void teardown();
    void reopenNow();
    void settingsClicked();
    void reopenClicked();
    // The application became active again.
    void returnedToApp();

    bool isReopening() const { return m_isReopening; }
    bool isClosed() const { return m_closed; }
    bool isMonitoring() const { return m_monitorTask.has_value(); }
    QLabel* statusLabel() const { return m_status; }
    QLabel* headingLabel() const { return m_heading; }
    QLabel* bodyLabel() const { return m_body; }
    QPushButton* settingsButton() const { return m_settingsButton; }
    QPushButton* reopenButton() const { return m_reopenButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<> runMonitor(QPointer<ScreenRecordingPermissionWindow> window, CancellationToken task);
    static QCoro::Task<> runReopen(QPointer<ScreenRecordingPermissionWindow> window, Reopen reopen);
    void checkPermission();
    void stopMonitoring();
    void setControlsEnabled(bool enabled);
    void showStatus(const QString& text);
    void layoutContent();

    static constexpr int kMarginPoints = 24;
    static constexpr int kHeadingHeightPoints = 26;
    static constexpr int kBodyHeightPoints = 58;
    static constexpr int kStatusHeightPoints = 48;
    static constexpr int kButtonHeightPoints = 32;
    static constexpr int kButtonGapPoints = 14;
    static constexpr int kSettingsButtonWidthPoints = 176;
    static constexpr int kReopenButtonWidthPoints = 182;

    Check m_permissionGranted;
    Check m_openSettings;
    Check m_automaticallyReopen;
    Reopen m_reopen;
    double m_monitorIntervalSeconds;
    int m_monitorChecks;
    std::optional<CancellationToken> m_monitorTask;
    bool m_sawDeniedPermission = false;
    bool m_closed = false;
    bool m_isReopening = false;

    QPushButton* m_settingsButton = nullptr;
    QPushButton* m_reopenButton = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_body = nullptr;
};
