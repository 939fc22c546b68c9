/*
 * Stands between the user interface and the update driver. start() builds the driver from the
 * configuration and keeps it only if the driver itself starts; until then, and after a failure,
 * the two settings read as false and requests do nothing. Requests go down to the driver, while
 * its signals and its onChange callback come back up as this object's own signals.
 */
#include "shell/AppUpdateController.h"

#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"
#include "shell/AppRelauncher.h"
#include "shell/AppUpdateDriver.h"

AppUpdateController::AppUpdateController(
    std::optional<AppUpdateConfiguration> configuration, MakeDriver makeDriver, QObject* parent)
    : AppUpdating(parent)
    , m_configuration(std::move(configuration))
    , m_makeDriver(std::move(makeDriver))
{ }

AppUpdateController::~AppUpdateController()
{
    // m_driver is destroyed after this body but before the QObject base, at a time when a QPointer
    // to this object is not yet cleared. Without this line a late onChange could emit from a
    // half-destroyed controller.
    if (m_driver)
        m_driver->onChange = nullptr;
}

void AppUpdateController::start()
{
    if (m_attemptedStart)
        return;
    // Set first, so a failed start is not repeated. Without a configuration nothing else changes:
    // failedToStart() stays false and no signal is sent.
    m_attemptedStart = true;
    if (!m_configuration)
        return;
    std::unique_ptr<AppUpdateDriving> driver = m_makeDriver ? m_makeDriver(*m_configuration) : nullptr;
    if (driver) {
        const QPointer<AppUpdateController> controller(this);
        driver->onChange = [controller] {
            if (controller)
                emit controller->updaterChanged();
        };
    }
    // The signals are connected only after a successful start; onChange is set before it, so a
    // change during the driver's start() is already reported.
    if (driver && driver->start()) {
        connect(driver.get(), &AppUpdateDriving::updateFound, this, &AppUpdateController::updateFound);
        connect(driver.get(), &AppUpdateDriving::upToDate, this, &AppUpdateController::upToDate);
        connect(driver.get(), &AppUpdateDriving::checkFailed, this, &AppUpdateController::checkFailed);
        connect(driver.get(), &AppUpdateDriving::installFinished, this, &AppUpdateController::installFinished);
        m_driver = std::move(driver);
    } else {
        // The reason is not shown: the windows say that the service did not start.
        if (driver)
            driver->onChange = nullptr;
        m_failedToStart = true;
    }
    emit updaterChanged();
}

bool AppUpdateController::canCheckForUpdates() const
{
    return m_driver && m_driver->canCheckForUpdates();
}

void AppUpdateController::checkForUpdates()
{
    if (canCheckForUpdates())
        m_driver->checkForUpdates();
}

bool AppUpdateController::automaticallyChecksForUpdates() const
{
    return m_driver && m_driver->automaticallyChecksForUpdates();
}

void AppUpdateController::setAutomaticallyChecksForUpdates(bool enabled)
{
    if (!m_driver)
        return;
    m_driver->setAutomaticallyChecksForUpdates(enabled);
    emit updaterChanged();
}

bool AppUpdateController::automaticallyDownloadsUpdates() const
{
    return m_driver && m_driver->automaticallyDownloadsUpdates();
}

void AppUpdateController::setAutomaticallyDownloadsUpdates(bool enabled)
{
    if (!m_driver)
        return;
    m_driver->setAutomaticallyDownloadsUpdates(enabled);
    emit updaterChanged();
}

void AppUpdateController::installUpdate(const UpdateFeedItem& item)
{
    if (m_driver)
        m_driver->installUpdate(item);
}

bool AppUpdateController::installsInPlace() const
{
    return m_configuration && m_configuration->installation == AppUpdateConfiguration::Installation::replaceAppImage;
}

std::unique_ptr<AppUpdateController> AppUpdateController::makeForRunningApplication()
{
    std::optional<AppUpdateConfiguration> configuration = makeUpdateConfiguration(BuildInfo::infoDictionary(),
        AppRelauncher::currentApplicationLocation(), AppUpdateConfiguration::feedSetting(BuildInfo::websiteURL()),
        UpdateTestFeed::fromEnvironment());
    // The driver is made only when start() calls this function, so creating the controller sets no
    // timer and reads no feed.
    return std::make_unique<AppUpdateController>(
        std::move(configuration), [](const AppUpdateConfiguration& configuration) -> std::unique_ptr<AppUpdateDriving> {
            return std::make_unique<AppUpdateDriver>(configuration, UserDefaults::standard(), appVersion());
        });
}
