#pragma once

#include <QObject>
#include <QString>

// The update controller as the menu and the windows use it: its state, the two stored
// automatic-update settings and the manual check. updaterChanged() is emitted whenever any of
// it may have changed; observers re-read the state. Main thread only.
class AppUpdating : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Updates run: the update service started.
    virtual bool hasDriver() const = 0;
    // The update service refused to start; final for the process.
    virtual bool failedToStart() const = 0;
    // A manual check may start now (false without a driver and while a check runs).
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

    // Without a driver these read false and writing does nothing.
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;

    // What the About and settings windows show for a build that does not update itself, in
    // the launch interface language: it names the website's host.
    static QString noUpdateText();
    // The text of an update service that failed to start.
    static QString failedToStartText();

signals:
    void updaterChanged();
};
