#pragma once

#include <memory>

#include <QStringList>

#include "app/AppDelegate.h"

class QApplication;
class SingleInstance;
class TerminationSignals;
struct WindowPlatformChoice;

// The program's composition root: the platform's backends and the long-lived services over
// them, the application delegate with every part of its configuration, and the connections
// between the delegate and the process (the single instance, the termination signals, the
// session manager). Nothing else builds a delegate.
class AppComposition {
public:
    // The program's delegate for this process, over the platform set for the window platform's
    // session; `arguments` are the launch's, and `claimInstance` lets a replacement take over
    // the single instance once its parent has gone.
    AppComposition(
        const WindowPlatformChoice& windowPlatform, const QStringList& arguments, std::function<bool()> claimInstance);
    ~AppComposition();

    // Connects the delegate to the process and schedules its launch on the event loop.
    void connect(QApplication& application, SingleInstance& instance, TerminationSignals& terminationSignals);
    AppDelegate& delegate() const { return *m_delegate; }
    // Ends the delegate before the event loop's objects go.
    void release();

    // Builds a delegate from `configuration`, with the standard part wherever it leaves one out:
    // the user defaults, the capture of every display and its session, the presentation of a
    // failed capture, the overlay windows kept as a native Wayland client, the window manager's
    // active window, the hot keys on the platform's backend, the shared shortcut store, the
    // tray's presence, the relauncher's wait for the parent, the termination request as the
    // last step of quitting, the conversation storage folder, and the history lists' reading,
    // deleting and opening through the delegate's conversations.
    static std::unique_ptr<AppDelegate> build(AppDelegate::Configuration configuration);

private:
    std::unique_ptr<AppUpdateController> m_updater;
    std::unique_ptr<AppDelegate> m_delegate;
};
