/*
 * Maps the system's raw login item status to the enum, with a catch-all for values outside 0 to 3.
 */
#include "shell/LoginItemStatus.h"

LoginItemStatus loginItemStatus(int systemStatus)
{
    switch (systemStatus) {
    case 0:
        return LoginItemStatus::notRegistered;
    case 1:
        return LoginItemStatus::enabled;
    case 2:
        return LoginItemStatus::requiresApproval;
    case 3:
        return LoginItemStatus::notFound;
    default:
        return LoginItemStatus::unavailable;
    }
}
