/*
 * Starts the application at login by installing or removing an autostart entry, and asks that
 * entry for its state on each status call instead of keeping a copy. A PlatformError from the
 * entry is thrown on with its domain and code, a localized message naming the file, and the
 * original error attached.
 */
#include "shell/SystemLoginItemService.h"

#include <memory>

#include "platform/BuildInfo.h"
#include "platform/PlatformError.h"
#include "shell/AppRelauncher.h"
#include "shell/LocalizedText.h"

namespace {
constexpr int kEnabledStatus = 1;
constexpr int kNotRegisteredStatus = 0;
}  // namespace

SystemLoginItemService::SystemLoginItemService(AutostartEntry entry, QString program)
    : m_entry(std::move(entry))
    , m_program(std::move(program))
{ }

int SystemLoginItemService::status() const
{
    return m_entry.isEnabled() ? kEnabledStatus : kNotRegisteredStatus;
}

void SystemLoginItemService::registerMainApplication()
{
    // An empty m_program means the running application's own location, looked up anew at each
    // registration.
    const QString program = m_program.isEmpty() ? AppRelauncher::currentApplicationLocation() : m_program;
    try {
        m_entry.install(program, appDisplayName());
    } catch (const PlatformError& error) {
        throw PlatformError(error.domain(), error.code(),
            localizedText(
                QStringLiteral("无法写入自动启动文件“%@”：%@"), {m_entry.filePath(), error.localizedDescription()}),
            std::make_shared<PlatformError>(error));
    }
}

void SystemLoginItemService::unregisterMainApplication()
{
    try {
        m_entry.remove();
    } catch (const PlatformError& error) {
        // The original is copied into the new error because the caught one ends with this handler.
        throw PlatformError(error.domain(), error.code(),
            localizedText(
                QStringLiteral("无法删除自动启动文件“%@”：%@"), {m_entry.filePath(), error.localizedDescription()}),
            std::make_shared<PlatformError>(error));
    }
}
