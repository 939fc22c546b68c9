#pragma once

#include <QStringList>

#include "app/AppDelegate.h"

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
