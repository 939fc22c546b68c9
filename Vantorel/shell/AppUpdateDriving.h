#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "platform/UpdateFeed.h"

// The update service behind the update controller: its three observable values, the two
// stored settings, the checks, and what follows a found release. Main thread only.
class AppUpdateDriving : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Called after can-check, automatic-check or automatic-download changed.
    std::function<void()> onChange;

    // Starts the service (and its daily automatic checks); false when it refuses to start.
    virtual bool start() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;
    // A check the user asked for: its outcome is always reported.
    virtual void checkForUpdates() = 0;
    // Installs a found release (replace the AppImage, or open the download page).
    virtual void installUpdate(const UpdateFeedItem& item) = 0;
    // Stops an installation under way: its download ends, its partial file is removed and the
    // running release stays. Nothing when none runs.
    virtual void cancelInstall() { }

signals:
    // A newer release; `userInitiated` tells a manual check from the daily one.
    void updateFound(const UpdateFeedItem& item, bool userInitiated);
    // A manual check found nothing newer.
    void upToDate();
    // A manual check failed; the text is ready to show.
    void checkFailed(const QString& message);
    // An installation ended; on success the new version runs after a relaunch.
    void installFinished(bool succeeded, const QString& message);
};
