// A small program for the hot-key end-to-end test. Each mode prints one line per event on
// standard output:
//   grab <x-keycode> <x-modifiers> [<x-keycode> <x-modifiers> …]
//       another X client: grabs the combinations on the root window ("grabbed" or "refused"),
//       then waits to be stopped;
//   hotkey <key-code> <modifier-bits> [<marker-key-code> <marker-modifier-bits>]
//       one HotKey: "registered" or "refused", then "fired" at each action; with a marker, a
//       second HotKey that prints "marker" (X delivers key events in order, so once "marker"
//       shows, every key pressed before it has been handled);
//   keys <key-code>…
//       for each key, its menu key equivalent and what the keyboard layouts type on it:
//       "z [z,z]" (empty brackets when the layouts could not be read);
//   controller
//       the global shortcut controller on the user's stored shortcuts: "failed: …" after
//       registering, the repair's outcome, then "pressed capture" / "pressed explain".
// The hot keys are the backend PlatformServices chooses, as in the program.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

#include <QGuiApplication>
#include <QStringList>

#include <xcb/xcb.h>

#include "platform/KeyboardLayout.h"
#include "platform/PlatformServices.h"
#include "shell/GlobalShortcutController.h"
#include "shell/HotKey.h"
#include "shell/LocalizedText.h"
#include "shell/ShortcutSettingsStore.h"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

uint64_t number(const char* text)
{
    return std::strtoull(text, nullptr, 0);
}

int grab(int argc, char** argv)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    bool refused = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const auto cookie = xcb_grab_key_checked(connection, 0, root, uint16_t(number(argv[i + 1])),
            xcb_keycode_t(number(argv[i])), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    say(refused ? "refused" : "grabbed");
    for (;;)
        pause();
}

QString actionNames(const QList<ShortcutAction>& actions)
{
    QStringList names;
    for (ShortcutAction action : actions)
        names.append(ShortcutActions::rawValue(action));
    return names.join(',');
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    if (mode == "grab")
        return grab(argc, argv);

    QGuiApplication app(argc, argv);
    const PlatformServices platform = PlatformServices::create(
        [](const QString& source) { return localizedText(source); });
    HotKeyBackend& hotKeys = *platform.hotKeys;
    if (mode == "hotkey" && (argc == 4 || argc == 6)) {
        const auto hotKey = HotKey::create([] { say("fired"); }, hotKeys);
        say(hotKey->registerHotKey(uint16_t(number(argv[2])), number(argv[3])) == HotKey::Outcome::registered
                ? "registered"
                : "refused");
        const auto marker = HotKey::create([] { say("marker"); }, hotKeys);
        if (argc == 6
            && marker->registerHotKey(uint16_t(number(argv[4])), number(argv[5])) != HotKey::Outcome::registered)
            say("marker refused");
        return app.exec();
    }
    if (mode == "keys") {
        for (int i = 2; i < argc; ++i) {
            const uint16_t keyCode = uint16_t(number(argv[i]));
            say(ShortcutBinding {keyCode, ShortcutBinding::kCommandBit}.keyEquivalent() + " ["
                + KeyboardLayout::keyTexts(keyCode).join(',') + "]");
        }
        return 0;
    }
    if (mode == "controller") {
        GlobalShortcutController controller(
            ShortcutSettingsStore::shared(),
            [&hotKeys](ShortcutAction action, uint16_t keyCode, uint64_t modifierBits,
                GlobalShortcutController::Handler handler) {
                return HotKey::registration(keyCode, modifierBits, std::move(handler), hotKeys, action);
            },
            [] { say("pressed capture"); }, [] { say("pressed explain"); });
        say("failed: " + actionNames(controller.registerAll()));
        controller.repairDefaultShortcuts();
        say("after repair failed: " + actionNames(controller.failedActions()));
        say("capture: " + controller.configuration().capture.displayText());
        say("explain: " + controller.configuration().explain.displayText());
        return app.exec();
    }
    return 2;
}
