/*
 * Checks, from a table of layouts, which output each screen is paired with when names agree, when
 * only positions can tell, and when the counts differ.
 */
#include <gtest/gtest.h>

#include "platform/wayland/OutputMatching.h"

namespace {

using Match = std::vector<std::optional<size_t>>;

TEST(OutputMatching, MatchesByNameElseByPlaceInTheLayout)
{
    struct Case {
        const char* name;
        std::vector<OutputMatching::Place> screens;
        std::vector<OutputMatching::Place> outputs;
        // One entry per screen, in the order of `screens`: the index of its output, or nullopt
        // when it has none.
        Match expected;
    };
    // Places are compared by order, not by value: the screen at x 3840 gets the output at x 1920,
    // as both are the right-hand one.
    const Case cases[] = {
        {"native client: names, whatever the places", {{"HEADLESS-2", {1920, 0}}, {"HEADLESS-1", {0, 0}}},
            {{"HEADLESS-1", {5, 5}}, {"HEADLESS-2", {0, 0}}}, {1, 0}},
        {"Xwayland names, scaled X coordinates: by place", {{"XWAYLAND1", {3840, 0}}, {"XWAYLAND0", {0, 0}}},
            {{"Meta-0", {0, 0}}, {"Meta-1", {1920, 0}}}, {1, 0}},
        {"stacked vertically", {{"XWAYLAND0", {0, 1080}}, {"XWAYLAND1", {0, 0}}},
            {{"Virtual-1", {0, 0}}, {"Virtual-2", {0, 1080}}}, {1, 0}},
        {"one name known, counts equal: by place for all", {{"A", {0, 0}}, {"X", {100, 0}}},
            {{"B", {0, 0}}, {"A", {100, 0}}}, {0, 1}},
        {"a screen more than outputs: only names", {{"A", {0, 0}}, {"X", {100, 0}}}, {{"A", {0, 0}}},
            {0, std::nullopt}},
        {"no outputs", {{"A", {0, 0}}}, {}, {std::nullopt}},
        {"no screens", {}, {{"A", {0, 0}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutputMatching::match(c.screens, c.outputs), c.expected);
    }
}

}  // namespace
