#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "platform/CancellationToken.h"
#include "shell/AppUpdateConfiguration.h"
#include "shell/AppUpdateDriving.h"

class QSaveFile;
class UpdateFeedClient;
class UserDefaults;

// The application's own update service: reads the signed feed (UpdateFeed, UpdateFeedClient),
// checks automatically at most once a day while automatic checks are on, and installs a release
// as the configuration says. The two settings and the time of the last check are stored in the
// user defaults.
class AppUpdateDriver : public AppUpdateDriving {
    Q_OBJECT
public:
    static inline const QString kAutomaticChecksKey = QStringLiteral("SUEnableAutomaticChecks");
    static inline const QString kAutomaticDownloadsKey = QStringLiteral("SUAutomaticallyUpdate");
    static inline const QString kLastCheckKey = QStringLiteral("SULastCheckTime");
    static constexpr qint64 kAutomaticCheckIntervalSeconds = 24 * 60 * 60;
    // How often the driver looks whether the daily check is due.
    static constexpr int kDuePollIntervalMs = 60 * 60 * 1000;
    // The first look, shortly after start-up.
    static constexpr int kFirstDueCheckDelayMs = 60 * 1000;
    // A release download may take this long.
    static constexpr int kDownloadTimeoutMs = 30 * 60 * 1000;

    using Clock = std::function<QDateTime()>;
    using OpenURL = std::function<bool(const QUrl&)>;

    // Empty operations: the system clock and the desktop's URL handler.
    AppUpdateDriver(AppUpdateConfiguration configuration, UserDefaults& defaults, QString currentVersion,
        Clock now = {}, OpenURL openURL = {});
    ~AppUpdateDriver() override;

    bool start() override;
    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool enabled) override;
    void checkForUpdates() override;
    void installUpdate(const UpdateFeedItem& item) override;
    // Also when the application quits and when the driver goes.
    void cancelInstall() override;

    // Runs the daily check when it is due; the timer calls it.
    void checkIfDue();
    bool isChecking() const { return m_checking; }
    bool isInstalling() const { return m_installing; }

private:
    static QCoro::Task<> runCheck(QPointer<AppUpdateDriver> driver, bool userInitiated);
    static QCoro::Task<> runInstall(QPointer<AppUpdateDriver> driver, UpdateFeedItem item, CancellationToken token);
    void setChecking(bool checking);

    const AppUpdateConfiguration m_configuration;
    UserDefaults& m_defaults;
    const QString m_currentVersion;
    Clock m_now;
    OpenURL m_openURL;
    std::unique_ptr<UpdateFeedClient> m_client;
    QTimer m_dueTimer;
    bool m_started = false;
    bool m_checking = false;
    bool m_installing = false;
    // The installation under way: its cancellation and the file it writes.
    std::optional<CancellationToken> m_installTask;
    std::weak_ptr<QSaveFile> m_installFile;
};
