/*
 * Turns the command line into a LaunchCommand. The action names in LaunchActions become parser
 * options, and the outcome is tested in a fixed order: parse errors, stray arguments, help, then
 * the actions. Failures are returned as a kind with a text, so printing and ending are left to the
 * caller.
 */
#include "shell/LaunchCommand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "shell/AppRelauncher.h"
#include "shell/LaunchActions.h"

namespace {

// The actions a launch can run (LaunchActions).
QList<ShortcutAction> launchActions()
{
    QList<ShortcutAction> actions;
    for (const std::string_view name : LaunchActions::kNames) {
        const std::optional<ShortcutAction> action
            = ShortcutActions::fromRawValue(QString::fromLatin1(name.data(), qsizetype(name.size())));
        // Each name in LaunchActions must be a raw value of ShortcutAction. A debug build stops on
        // a mismatch; a release build drops the name.
        Q_ASSERT(action);
        if (action)
            actions.append(*action);
    }
    return actions;
}

QString description(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::capture:
        return QStringLiteral("Start a capture in the running program, as its capture hot key does.");
    case ShortcutAction::explain:
        return QStringLiteral("Start a capture to explain with AI, as its explain hot key does.");
    case ShortcutAction::pin:
        break;
    }
    return {};
}

QCommandLineOption hidden(QCommandLineOption option)
{
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

}  // namespace

QString LaunchCommand::option(ShortcutAction action)
{
    // Built from the same raw value that parse registers, so the option given here is one that
    // parse accepts.
    return launchActions().contains(action) ? QStringLiteral("--") + ShortcutActions::rawValue(action) : QString();
}

LaunchCommand LaunchCommand::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screenshots, text recognition and AI explanations."));
    const QCommandLineOption help(
        QStringList {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show these options and end."));
    parser.addOption(help);
    for (ShortcutAction action : launchActions())
        parser.addOption(QCommandLineOption(ShortcutActions::rawValue(action), description(action)));
    // The relauncher's constants carry the leading "--", which QCommandLineOption does not take in
    // a name, hence mid(2). Registering both options keeps a relaunch from failing as an unknown
    // option.
    parser.addOption(hidden(
        QCommandLineOption(AppRelauncher::kRelaunchParentArgument.mid(2), QString(), QStringLiteral("process-id"))));
    parser.addOption(hidden(QCommandLineOption(AppRelauncher::kResumeGuideArgument.mid(2))));

    LaunchCommand command;
    // The parser takes the first entry for the program's name, so an empty list is given one.
    if (!parser.parse(arguments.isEmpty() ? QStringList {QStringLiteral("vantorel")} : arguments)) {
        command.kind = Kind::invalid;
        command.text = parser.errorText();
        return command;
    }
    if (!parser.positionalArguments().isEmpty()) {
        command.kind = Kind::invalid;
        command.text = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return command;
    }
    // Comes after the error checks: "--help notes" is reported as invalid.
    if (parser.isSet(help)) {
        command.kind = Kind::help;
        command.text = parser.helpText();
        return command;
    }
    for (ShortcutAction action : launchActions()) {
        const QString name = ShortcutActions::rawValue(action);
        if (!parser.isSet(name))
            continue;
        // Two different actions conflict, as in "--capture --explain". The same option given twice
        // passes, since each action is tested once. The action is reset so that an invalid command
        // carries none.
        if (command.action) {
            command.kind = Kind::invalid;
            command.text = QStringLiteral("Give one action at a time.");
            command.action.reset();
            return command;
        }
        command.action = action;
    }
    return command;
}
