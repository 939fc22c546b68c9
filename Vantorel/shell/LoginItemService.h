#pragma once

// How the login item controller reaches the system: read the item's status (the system's
// raw value, see LoginItemStatus), register or unregister the main application. Register
// and unregister throw PlatformError with a localised description when they fail.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual int status() const = 0;
    virtual void registerMainApplication() = 0;
    virtual void unregisterMainApplication() = 0;
};
