#pragma once

#include <QStringList>
#include <QUrl>

#include <memory>

#include "app/AppComposition.h"
#include "app/AppDelegate.h"

class ConversationHistoryBrowserController;
class HotKeyBackend;
class ShortcutSettingsStore;
class UserDefaults;

// The configuration the delegate tests start from: `defaults` as the user defaults, a usage
// reporter that never uploads on its own, the in-memory platform set (every hot key
// registers, nothing reaches the desktop), `arguments` as the command line, and a status menu
// that is never popped up (the real one would wait for a click that never comes).
AppDelegate::Configuration delegateTestConfiguration(
    UserDefaults& defaults, QStringList arguments = {QStringLiteral("/usr/bin/vantorel")});

// Keeps the shortcuts in `store` and registers the hot keys with `backend`.
void useHotKeys(AppDelegate::Configuration& configuration, ShortcutSettingsStore& store, HotKeyBackend& backend);

// Deletes the browser's first row as a user does: its trash button, then the alert's
// destructive button. Returns once the deletion and the reload have ended; false when the row,
// its button or the alert is missing, or the browser does not settle.
bool deleteFirstRowThroughTheAlert(ConversationHistoryBrowserController& browser);
// The same trash button and destructive button, without waiting for anything: returns whether
// both were there and clicked.
bool confirmFirstRowDeletion(ConversationHistoryBrowserController& browser);

// Sends the hosted AI service's requests to `address` (a loopback stub) for one test. When it
// goes, even when an assertion ends the test, the delegate goes first (before the settings it
// reads), then the address.
class HostedServiceForTest {
public:
    HostedServiceForTest(std::unique_ptr<AppDelegate>& delegate, const QUrl& address);
    ~HostedServiceForTest();
    HostedServiceForTest(const HostedServiceForTest&) = delete;
    HostedServiceForTest& operator=(const HostedServiceForTest&) = delete;

private:
    std::unique_ptr<AppDelegate>& m_delegate;
};
