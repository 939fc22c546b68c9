/*
 * Checks the per-monitor scale text worked out from mutter's layout and the list of X monitors.
 * The two sides use different names, so screenFactors() pairs them by position and writes
 * name=scale pairs under the X names, joined by semicolons. It gives no value when there is
 * nothing to scale or the input doesn't fit together.
 */
#include <optional>

#include <gtest/gtest.h>

#include "platform/wayland/gnome/GnomeXwaylandScale.h"

namespace {

using GnomeXwaylandScale::LayoutMode;
using GnomeXwaylandScale::LogicalMonitor;
using GnomeXwaylandScale::MutterState;
using Monitors = std::vector<GnomeXwaylandScale::XMonitor>;

TEST(GnomeXwaylandScaleTest, GivesEachXMonitorTheScaleOfTheMonitorAtItsPlace)
{
    // As measured on GNOME 43: Xwayland names its outputs itself, mutter names connectors.
    const Monitors measured {{"XWAYLAND0", {0, 0}}, {"XWAYLAND1", {1920, 0}}};
    // Position first, then scale: the monitor at x 1920 has scale 2, so XWAYLAND1, at the same
    // place, gets 2.
    const std::vector<LogicalMonitor> oneAtTwo {{{0, 0}, 1}, {{1920, 0}, 2}};
    struct Case {
        const char* name;
        MutterState state;
        Monitors xMonitors;
        std::optional<QByteArray> expected;
    };
    // The result follows the order of the X monitors, so swapping the logical ones changes
    // nothing. One mismatch drops the whole answer: with a logical monitor at 2560 and the X one
    // at 1920, even the pair that matches at 0 gets no scale.
    const Case cases[] = {
        {"physical layout, one monitor at scale 2", {LayoutMode::physical, oneAtTwo}, measured,
            "XWAYLAND0=1;XWAYLAND1=2"},
        {"listed in another order", {LayoutMode::physical, {{{1920, 0}, 2}, {{0, 0}, 1}}}, measured,
            "XWAYLAND0=1;XWAYLAND1=2"},
        {"mutter scales X clients itself in the logical layout", {LayoutMode::logical, oneAtTwo}, measured,
            std::nullopt},
        {"every monitor at scale 1", {LayoutMode::physical, {{{0, 0}, 1}, {{1920, 0}, 1}}}, measured, std::nullopt},
        {"every monitor at scale 2", {LayoutMode::physical, {{{0, 0}, 2}, {{1920, 0}, 2}}}, measured,
            "XWAYLAND0=2;XWAYLAND1=2"},
        {"mirrored X monitors share a logical monitor", {LayoutMode::physical, {{{0, 0}, 2}}},
            {{"XWAYLAND0", {0, 0}}, {"XWAYLAND1", {0, 0}}}, "XWAYLAND0=2;XWAYLAND1=2"},
        {"the layouts disagree", {LayoutMode::physical, {{{0, 0}, 1}, {{2560, 0}, 2}}}, measured, std::nullopt},
        {"no X monitors", {LayoutMode::physical, oneAtTwo}, {}, std::nullopt},
        {"an impossible scale", {LayoutMode::physical, {{{0, 0}, 1}, {{1920, 0}, 0}}}, measured, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GnomeXwaylandScale::screenFactors(c.state, c.xMonitors), c.expected);
    }
}

}  // namespace
