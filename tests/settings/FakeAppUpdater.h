/*
 * An updater for window tests, which write its public fields and read checkCount. Without a driver
 * the checking and downloading getters return false and the setters change nothing. With one, a
 * setter stores the value and emits updaterChanged; a field written directly emits nothing, so the
 * test must send the signal.
 */
#pragma once

#include "shell/AppUpdating.h"

// An update controller whose state the test sets.
class FakeAppUpdater : public AppUpdating {
public:
    bool driver = true;
    bool failed = false;
    bool canCheck = true;
    bool checks = true;
    bool downloads = false;
    int checkCount = 0;

    bool hasDriver() const override { return driver; }
    bool failedToStart() const override { return failed; }
    bool canCheckForUpdates() const override { return driver && canCheck; }
    void checkForUpdates() override { ++checkCount; }
    bool automaticallyChecksForUpdates() const override { return driver && checks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        if (!driver)
            return;
        checks = enabled;
        emit updaterChanged();
    }
    bool automaticallyDownloadsUpdates() const override { return driver && downloads; }
    void setAutomaticallyDownloadsUpdates(bool enabled) override
    {
        if (!driver)
            return;
        downloads = enabled;
        emit updaterChanged();
    }
};
