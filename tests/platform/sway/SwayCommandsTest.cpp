/*
 * Checks the text side of talking to sway: finding a process's windows in a GET_TREE reply,
 * writing command strings and judging command replies. The tests pass fixed input to SwayCommands,
 * so no compositor is needed; the window lookups share kTree.
 */
#include <QRect>

#include <gtest/gtest.h>

#include "platform/wayland/sway/SwayCommands.h"

namespace {

// A GET_TREE reply cut down to what is read: two outputs, a workspace with a tiled window of
// ours (id 12), one of another program (13), and a floating window of ours (15), nested.
const QByteArray kTree = R"({
  "id": 1, "type": "root", "nodes": [
    {"id": 3, "type": "output", "name": "HEADLESS-1", "nodes": [
      {"id": 5, "type": "workspace", "nodes": [
        {"id": 12, "type": "con", "pid": 4242, "nodes": []},
        {"id": 13, "type": "con", "pid": 77, "nodes": []}
      ], "floating_nodes": [
        {"id": 15, "type": "floating_con", "pid": 4242, "nodes": []}
      ]}
    ]},
    {"id": 4, "type": "output", "name": "HEADLESS-2", "nodes": [
      {"id": 6, "type": "workspace", "pid": 4242, "nodes": [
        {"id": 9, "type": "con", "pid": 4242, "nodes": []}
      ]}
    ]}
  ]})";

}  // namespace

TEST(SwayCommandsTest, FindsTheProcesssWindowsInTheTree)
{
    // Windows count at any depth, floating ones included, but workspace 6 does not, although it
    // carries the same pid.
    EXPECT_EQ(SwayCommands::windowsOf(kTree, 4242), (QSet<qint64> {9, 12, 15}));
    EXPECT_EQ(SwayCommands::windowsOf(kTree, 77), (QSet<qint64> {13}));
    EXPECT_TRUE(SwayCommands::windowsOf(kTree, 1).isEmpty());

    EXPECT_EQ(SwayCommands::newestWindowOf(kTree, 4242, {}), 15);
    // The newest window is the one with the highest id outside the given set: with 15 excluded, 12
    // wins over 9 although 9 comes later in the tree.
    EXPECT_EQ(SwayCommands::newestWindowOf(kTree, 4242, {15}), 12);
    EXPECT_EQ(SwayCommands::newestWindowOf(kTree, 4242, {9, 12, 15}), std::nullopt);
    for (const QByteArray& broken : {QByteArray(), QByteArray("[]"), QByteArray("{\"nodes\":"), QByteArray("null")})
        EXPECT_EQ(SwayCommands::newestWindowOf(broken, 4242, {}), std::nullopt) << broken.constData();
}

TEST(SwayCommandsTest, WritesTheCommands)
{
    EXPECT_EQ(SwayCommands::placeFloating(15, QRect(1930, -20, 300, 200)),
        QStringLiteral("[con_id=15] floating enable, sticky enable, border none, "
                       "resize set width 300 px height 200 px, move absolute position 1930 px -20 px"));
    EXPECT_EQ(SwayCommands::focusOutput(QStringLiteral("HEADLESS-2")), QStringLiteral("focus output \"HEADLESS-2\""));
    // Quotes and backslashes each gain a backslash, so a quote inside a name does not end the
    // string early.
    EXPECT_EQ(SwayCommands::quoted(QStringLiteral("a \"b\" \\c")), QStringLiteral("\"a \\\"b\\\" \\\\c\""));
}

TEST(SwayCommandsTest, ReadsWhetherCommandsSucceeded)
{
    EXPECT_TRUE(SwayCommands::commandsSucceeded(R"([{"success": true}, {"success": true}])"));
    EXPECT_FALSE(SwayCommands::commandsSucceeded(R"([{"success": true}, {"success": false, "error": "x"}])"));
    // An empty list reports no success, so it counts as failure, as does text that cannot be
    // parsed.
    EXPECT_FALSE(SwayCommands::commandsSucceeded("[]"));
    EXPECT_FALSE(SwayCommands::commandsSucceeded("not json"));
}
