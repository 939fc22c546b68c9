#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "shell/LoginItemService.h"
#include "shell/LoginItemStatus.h"

class UserDefaults;

// Reads, switches and, once per installation, turns on by default whether the application
// starts at login. The start-up task applies the default; the settings window shows and
// toggles the state. Each makes its own controller; they share only the system's state and
// the marker "loginItem.defaultApplied.v1".
class LoginItemController {
public:
    static inline const QString kDefaultAppliedKey = QStringLiteral("loginItem.defaultApplied.v1");

    // No service: the system's (the XDG autostart entry).
    explicit LoginItemController(std::shared_ptr<LoginItemService> service = nullptr);
    LoginItemController(std::shared_ptr<LoginItemService> service, UserDefaults& defaults);

    LoginItemStatus status() const { return m_status; }
    // The last failure, ready to show; none after a success or a change of status.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    void refresh();
    // Never throws; a failure is left in errorMessage().
    void setEnabled(bool enabled);
    // Turns launch at login on once, the first time the application runs as an installed
    // application (`location`: AppRelauncher::currentApplicationLocation()).
    void applyDefaultIfNeeded(const QString& location);

private:
    LoginItemStatus readStatus() const;
    // Registers or unregisters as asked; false, with errorMessage() set, when that failed.
    bool switchTo(bool enabled);

    std::shared_ptr<LoginItemService> m_service;
    UserDefaults& m_defaults;
    LoginItemStatus m_status = LoginItemStatus::unavailable;
    std::optional<QString> m_errorMessage;
};
