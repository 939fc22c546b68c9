#include "shell/LoginItemController.h"

#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"
#include "shell/AppRelauncher.h"
#include "shell/LocalizedText.h"
#include "shell/SystemLoginItemService.h"

LoginItemController::LoginItemController(std::shared_ptr<LoginItemService> service)
    : LoginItemController(std::move(service), UserDefaults::standard())
{ }

LoginItemController::LoginItemController(std::shared_ptr<LoginItemService> service, UserDefaults& defaults)
    : m_service(service ? std::move(service) : std::make_shared<SystemLoginItemService>())
    , m_defaults(defaults)
{
    m_status = readStatus();
}

LoginItemStatus LoginItemController::readStatus() const
{
    return loginItemStatus(m_service->status());
}

void LoginItemController::refresh()
{
    const LoginItemStatus current = readStatus();
    if (current != m_status)
        m_errorMessage.reset();
    m_status = current;
}

void LoginItemController::setEnabled(bool enabled)
{
    // The user's own choice wins over the default from now on, whether or not it could be made.
    m_defaults.setBool(kDefaultAppliedKey, true);
    switchTo(enabled);
}

bool LoginItemController::switchTo(bool enabled)
{
    m_errorMessage.reset();
    refresh();
    bool switched = true;
    try {
        if (enabled) {
            if (m_status != LoginItemStatus::enabled && m_status != LoginItemStatus::requiresApproval)
                m_service->registerMainApplication();
        } else if (m_status != LoginItemStatus::notRegistered) {
            m_service->unregisterMainApplication();
        }
    } catch (const PlatformError& error) {
        switched = false;
        m_errorMessage = localizedText(
            enabled ? QStringLiteral("未能开启自动启动：%@") : QStringLiteral("未能关闭自动启动：%@"),
            {error.localizedDescription()});
    }
    m_status = readStatus();
    return switched;
}

void LoginItemController::applyDefaultIfNeeded(const QString& location)
{
    // A copy run from a build tree gets neither the default nor the marker, so the default
    // still applies once it runs installed.
    if (!AppRelauncher::isApplicationLocation(AppRelauncher::normalisedLocation(location)))
        return;
    if (m_defaults.boolValue(kDefaultAppliedKey) == true)
        return;
    refresh();
    // Marked only once the entry is written (or another status needs nothing from us): a
    // default that could not be written is tried again at the next launch.
    if (m_status == LoginItemStatus::notRegistered && !switchTo(true))
        return;
    m_defaults.setBool(kDefaultAppliedKey, true);
}
