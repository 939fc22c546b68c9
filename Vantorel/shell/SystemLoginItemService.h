#pragma once

#include <QString>

#include "platform/AutostartEntry.h"
#include "shell/LoginItemService.h"

// The login item as the desktop session knows it: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/vantorel.desktop, which starts the running application (its
// AppImage, or its installed executable). Its status is 1 (enabled) while the entry exists
// and is switched on, else 0; Linux has no approval step.
class SystemLoginItemService : public LoginItemService {
public:
    // `entry` and `program` are for tests; by default the user's entry and this application.
    explicit SystemLoginItemService(AutostartEntry entry = AutostartEntry(), QString program = QString());

    int status() const override;
    void registerMainApplication() override;
    void unregisterMainApplication() override;

private:
    AutostartEntry m_entry;
    QString m_program;
};
