/*
 * Pins down how command-line arguments become a LaunchCommand with a kind, an optional shortcut
 * action and a text. A table runs argument lists through parse, and two further tests check the
 * wording of error and help and the option that belongs to an action.
 */
#include <gtest/gtest.h>

#include "shell/LaunchCommand.h"

namespace {

struct LaunchCase {
    QStringList arguments;
    LaunchCommand::Kind kind;
    // Empty for a plain start as well as for help and invalid launches, so the kind must be read
    // first.
    std::optional<ShortcutAction> action;
};

TEST(LaunchCommandTest, ReadsTheActionOfALaunch)
{
    using Kind = LaunchCommand::Kind;
    // Repeating one action is accepted, but two different actions are invalid, as are a single
    // dash, a value after "=" and a relaunch option without its number.
    const QList<LaunchCase> cases {
        {{}, Kind::start, std::nullopt},
        {{"--capture"}, Kind::start, ShortcutAction::capture},
        {{"--explain"}, Kind::start, ShortcutAction::explain},
        {{"--capture", "--capture"}, Kind::start, ShortcutAction::capture},
        // The replacement a relaunch starts passes its own options, which stay the program's.
        {{"--vantorel-relaunch-parent", "42"}, Kind::start, std::nullopt},
        {{"--vantorel-relaunch-parent", "42", "--vantorel-resume-guide"}, Kind::start, std::nullopt},
        {{"--help"}, Kind::help, std::nullopt},
        {{"-h"}, Kind::help, std::nullopt},
        {{"--pin"}, Kind::invalid, std::nullopt},
        {{"--capturex"}, Kind::invalid, std::nullopt},
        {{"-capture"}, Kind::invalid, std::nullopt},
        {{"--capture", "--explain"}, Kind::invalid, std::nullopt},
        {{"capture"}, Kind::invalid, std::nullopt},
        {{"--capture=now"}, Kind::invalid, std::nullopt},
        {{"--vantorel-relaunch-parent"}, Kind::invalid, std::nullopt},
    };
    for (const LaunchCase& launch : cases) {
        // parse expects the program path as the first argument, as in argv.
        const LaunchCommand command = LaunchCommand::parse(QStringList {"/usr/bin/vantorel"} + launch.arguments);
        const std::string label = launch.arguments.join(' ').toStdString();
        EXPECT_EQ(command.kind, launch.kind) << label;
        EXPECT_EQ(command.action, launch.action) << label;
        // An invalid launch must carry a text to show the user.
        if (launch.kind == Kind::invalid)
            EXPECT_FALSE(command.text.isEmpty()) << label;
    }
}

TEST(LaunchCommandTest, TheErrorNamesTheUnknownOptionAndHelpListsTheActions)
{
    EXPECT_TRUE(LaunchCommand::parse({"vantorel", "--bogus"}).text.contains("bogus"));
    const QString help = LaunchCommand::parse({"vantorel", "--help"}).text;
    EXPECT_TRUE(help.contains("--capture"));
    EXPECT_TRUE(help.contains("--explain"));
    // The relaunch options are accepted by parse but kept out of the help.
    EXPECT_FALSE(help.contains("relaunch"));
}

TEST(LaunchCommandTest, OnlyTheGlobalHotKeysHaveAnOption)
{
    EXPECT_EQ(LaunchCommand::option(ShortcutAction::capture), "--capture");
    EXPECT_EQ(LaunchCommand::option(ShortcutAction::explain), "--explain");
    // Pin is an action without a launch option, and an empty string says so.
    EXPECT_TRUE(LaunchCommand::option(ShortcutAction::pin).isEmpty());
}

}  // namespace
