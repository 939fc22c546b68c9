#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "shell/ShortcutAction.h"

// What a launch of the program asks for, read from its command line: start (or reopen) the
// program, or run one global shortcut's action (`vantorel --capture`, `vantorel --explain`)
// exactly as its hot key would — the way desktops without hot keys for X clients start it. The
// relaunch options the program passes its own replacement are accepted and left to it.
struct LaunchCommand {
    enum class Kind {
        // Start the program, or hand over to the running instance; `action` to run, if any.
        start,
        // --help: print `text` and end.
        help,
        // Not understood: `text` says why; the program ends with kInvalidExitCode.
        invalid,
    };

    static constexpr int kInvalidExitCode = 2;

    Kind kind = Kind::start;
    std::optional<ShortcutAction> action;
    QString text;

    // `arguments` as QCoreApplication::arguments() gives them, the program first.
    static LaunchCommand parse(const QStringList& arguments);
    // The option that runs `action` ("--capture"); empty for an action that is not a global
    // hot key.
    static QString option(ShortcutAction action);
};
