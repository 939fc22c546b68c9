#pragma once

// The state of the application's login item. The first four correspond to the system
// status values 0 to 3; any other value is `unavailable`.
enum class LoginItemStatus {
    notRegistered,  // 0: not started at login
    enabled,  // 1: started at login
    requiresApproval,  // 2: registered, waiting for the user's approval in the system settings
    notFound,  // 3: the system cannot find the application
    unavailable,  // the state cannot be told
};

LoginItemStatus loginItemStatus(int systemStatus);
