/*
 * Feeds text line boxes and an image height to TextLineBands::bands and compares the horizontal
 * bands it returns with a table. One loop runs every case, checking the band count, the edges and
 * the united line box. The expected bands cover the image from row 0 to its height without a hole,
 * or are none when no line is given.
 */
#include "platform/tesseract/TextLineBands.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::vector<QRect> lines;
    int height;
    // Each band's rows and lines.
    std::vector<TextLineBands::Band> bands;
};

}  // namespace

// A gap from row 34 to row 60 is cut at (34 + 60) / 2 = 47. Columns at rows 20 to 34 and 26 to 40
// overlap, so they unite into rows 20 to 40, and the next line at 70 puts the cut at 55.
TEST(TextLineBandsTest, CutsTheImageHalfwayBetweenLinesAndJoinsLinesThatOverlap)
{
    const Case cases[] = {
        {"no lines", {}, 100, {}},
        {"one line takes the whole image", {QRect(10, 40, 200, 14)}, 100, {{0, 100, QRect(10, 40, 200, 14)}}},
        {"lines in any order, parted halfway across each gap",
            {QRect(10, 60, 180, 14), QRect(10, 20, 200, 14), QRect(12, 100, 90, 10)}, 130,
            {{0, 47, QRect(10, 20, 200, 14)}, {47, 87, QRect(10, 60, 180, 14)}, {87, 130, QRect(12, 100, 90, 10)}}},
        {"two columns whose baselines differ share one band",
            {QRect(10, 20, 150, 14), QRect(300, 26, 150, 14), QRect(10, 70, 150, 14)}, 100,
            {{0, 55, QRect(10, 20, 440, 20)}, {55, 100, QRect(10, 70, 150, 14)}}},
        {"lines that touch are parted where they meet", {QRect(0, 0, 50, 10), QRect(0, 10, 50, 10)}, 20,
            {{0, 10, QRect(0, 0, 50, 10)}, {10, 20, QRect(0, 10, 50, 10)}}},
        {"empty lines are left out", {QRect(), QRect(5, 5, 0, 10), QRect(5, 30, 40, 10)}, 50,
            {{0, 50, QRect(5, 30, 40, 10)}}},
    };
    for (const Case& c : cases) {
        const std::vector<TextLineBands::Band> bands = TextLineBands::bands(c.lines, c.height);
        // Ends the test on a mismatch, since the loop below indexes both vectors by the same i.
        ASSERT_EQ(bands.size(), c.bands.size()) << c.name;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].top, c.bands[i].top) << c.name << ", band " << i;
            EXPECT_EQ(bands[i].bottom, c.bands[i].bottom) << c.name << ", band " << i;
            EXPECT_EQ(bands[i].lines, c.bands[i].lines) << c.name << ", band " << i;
            // A band holds its own lines whole and no pixel of another's.
            EXPECT_LE(bands[i].top, bands[i].lines.top()) << c.name;
            // A band's bottom is exclusive, while QRect::bottom() is the last row inside the box,
            // hence top plus height.
            EXPECT_GE(bands[i].bottom, bands[i].lines.top() + bands[i].lines.height()) << c.name;
        }
    }
}
