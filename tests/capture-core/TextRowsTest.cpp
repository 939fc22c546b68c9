/*
 * Checks how placed pieces of text are grouped into rows by their vertical midpoints, ordered top
 * to bottom and left to right, and joined with two spaces. Larger y values are higher up.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture-core/TextRows.h"

using CaptureCore::Rect;
using CaptureCore::TextRows;

TEST(TextRowsTest, JoinsPiecesIntoRowsInReadingOrder)
{
    struct Case {
        const char* name;
        std::vector<TextRows::Piece> pieces;
        std::vector<std::string> expected;
    };
    // For heights 20 and 10 the midpoints must be less than 5 apart, half the smaller height. In
    // the drifting line they are 100, 96 and 92: P3 is 4 from P2 but 8 from P1, the piece that
    // counts, so it starts a new row.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"midpoints 4.9 apart, heights 20 and 10: one row", {{Rect(0, 90, 50, 20), "A"}, {Rect(60, 90.1, 50, 10), "B"}},
            {"A  B"}},
        {"midpoints exactly 5 apart: two rows", {{Rect(0, 90, 50, 20), "A"}, {Rect(60, 90, 50, 10), "B"}}, {"A", "B"}},
        {"drifting line: compared with the row's first piece",
            {{Rect(0, 95, 50, 10), "P1"}, {Rect(100, 91, 50, 10), "P2"}, {Rect(200, 87, 50, 10), "P3"}},
            {"P1  P2", "P3"}},
        {"right to left on one line comes out left to right",
            {{Rect(100, 0, 50, 10), "world"}, {Rect(0, 0, 50, 10), "hello"}}, {"hello  world"}},
        {"identical boxes keep their input order", {{Rect(0, 0, 50, 10), "first"}, {Rect(0, 0, 50, 10), "second"}},
            {"first  second"}},
        {"lines come out top first", {{Rect(0, 0, 50, 10), "bottom"}, {Rect(0, 100, 50, 10), "top"}},
            {"top", "bottom"}},
        {"empty texts keep their separators", {{Rect(0, 0, 10, 10), ""}, {Rect(20, 0, 10, 10), "x"}}, {"  x"}},
        {"UTF-8 text passes through", {{Rect(0, 0, 10, 10), "识别"}, {Rect(20, 0, 10, 10), "文字"}}, {"识别  文字"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextRows::rows(c.pieces), c.expected);
    }
}
