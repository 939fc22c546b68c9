#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>

#include "shell/AppUpdateConfiguration.h"
#include "shell/AppUpdateDriving.h"
#include "shell/AppUpdating.h"

// The application's one update controller: decides nothing itself about the feed, but owns the
// update service (the driver) once it started, and offers its state, the two settings and the
// manual check to the menu and the windows. updaterChanged() is emitted at the end of start()
// (with a configuration), after every write of a setting while a driver runs, and whenever the
// driver reports a change. The driver's findings are passed on as signals for the update prompt.
class AppUpdateController : public AppUpdating {
    Q_OBJECT
public:
    using MakeDriver = std::function<std::unique_ptr<AppUpdateDriving>(const AppUpdateConfiguration& configuration)>;

    AppUpdateController(
        std::optional<AppUpdateConfiguration> configuration, MakeDriver makeDriver, QObject* parent = nullptr);
    ~AppUpdateController() override;

    // The running build's controller: its configuration from the information file, the
    // application's location and the test feed (if any), and the application's own driver.
    static std::unique_ptr<AppUpdateController> makeForRunningApplication();

    // Once per controller; later calls do nothing.
    void start();

    const std::optional<AppUpdateConfiguration>& configuration() const { return m_configuration; }
    AppUpdateDriving* driver() const { return m_driver.get(); }
    bool attemptedStart() const { return m_attemptedStart; }

    bool hasDriver() const override { return m_driver != nullptr; }
    bool failedToStart() const override { return m_failedToStart; }
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool enabled) override;

    void installUpdate(const UpdateFeedItem& item);
    // Whether installing replaces this AppImage (else it opens the download page).
    bool installsInPlace() const;

signals:
    void updateFound(const UpdateFeedItem& item, bool userInitiated);
    void upToDate();
    void checkFailed(const QString& message);
    void installFinished(bool succeeded, const QString& message);

private:
    const std::optional<AppUpdateConfiguration> m_configuration;
    MakeDriver m_makeDriver;
    std::unique_ptr<AppUpdateDriving> m_driver;
    bool m_attemptedStart = false;
    bool m_failedToStart = false;
};
