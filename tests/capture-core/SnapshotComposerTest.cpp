/*
 * Composes selections from small synthetic displays and checks the result down to single pixels,
 * whose values tell which display and position they came from. Selections and display frames are
 * in points with y growing upwards, while image rows count from the top, so the expected rows are
 * flipped. outputGeometry() plans the covered rectangle and pixel size, and compose() must produce
 * an image that matches that plan. Both report an unusable selection by throwing a SnapshotError,
 * which the tests turn into a value to compare.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "capture-core/SnapshotComposer.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Image;
using CaptureCore::Rect;
using CaptureCore::SnapshotComposer;
using CaptureCore::SnapshotError;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An opaque pixel that names its display and its own position, so every output pixel tells
// where it was taken from.
std::uint32_t tagged(std::uint32_t display, int x, int y)
{
    // Alpha fills the top byte, the display number starts at bit 20, y takes bits 10 to 19 and x
    // bits 0 to 9. For example, display 2 at x = 3, y = 5 gives 0xff201403. Coordinates stay
    // distinct up to 1023 and display numbers up to 15; beyond that, tags would collide or run
    // into the alpha bits.
    return 0xff000000u | display << 20 | static_cast<std::uint32_t>(y & 0x3ff) << 10
        | static_cast<std::uint32_t>(x & 0x3ff);
}

// Fills a tightly packed buffer row by row from the top, four bytes per pixel. The image gets a
// raw pointer into the vector, so the shared pointer is passed along as its owner; without another
// holder the vector would be freed on return.
Image makeImage(int width, int height, const std::function<std::uint32_t(int, int)>& pixel)
{
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            (*pixels)[static_cast<std::size_t>(y * width + x)] = pixel(x, y);
    return Image::wrap(reinterpret_cast<const std::uint8_t*>(pixels->data()), width, height,
        static_cast<std::ptrdiff_t>(width) * 4, pixels);
}

// Derives the pixel size from the frame and scale, so their product should be whole: the cast
// drops any fraction. The scale itself is not handed to the snapshot; it follows from the ratio of
// image to frame, such as 200 pixels for 100 points.
DisplaySnapshot display(std::uint32_t id, const Rect& frame, double scale)
{
    const int width = static_cast<int>(frame.width() * scale);
    const int height = static_cast<int>(frame.height() * scale);
    return DisplaySnapshot(makeImage(width, height, [id](int x, int y) { return tagged(id, x, y); }), frame, id);
}

// Uses one pixel per point and a single colour, which suits blending tests where the mixed value
// matters and not the source position.
DisplaySnapshot solidDisplay(std::uint32_t id, const Rect& frame, std::uint32_t colour)
{
    return DisplaySnapshot(makeImage(static_cast<int>(frame.width()), static_cast<int>(frame.height()),
                               [colour](int, int) { return colour; }),
        frame, id);
}

void expectSameRect(const Rect& actual, const Rect& expected)
{
    EXPECT_DOUBLE_EQ(actual.origin.x, expected.origin.x);
    EXPECT_DOUBLE_EQ(actual.origin.y, expected.origin.y);
    EXPECT_DOUBLE_EQ(actual.size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(actual.size.height, expected.size.height);
}

// Returns the SnapshotError that the operation throws, or an empty optional if it finishes, so
// success and failure can stand in the same table column. Exceptions of other types pass through
// and fail the test.
std::optional<SnapshotError> failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const SnapshotError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

TEST(SnapshotComposerTest, ErrorsCarryTheirFixedTextsAndCompareByCase)
{
    struct Case {
        SnapshotError error;
        const char* text;
    };
    const Case cases[] = {
        {SnapshotError::empty(), "选区没有覆盖可用屏幕。"},
        {SnapshotError::tooLarge(), "选区过大，请缩小范围后重试。"},
        {SnapshotError::allocation(), "无法分配截图内存。"},
    };
    // Receives two equal errors per case, one of them rebuilt from its case alone. Ending with
    // three entries shows that hashing agrees with equality.
    std::unordered_set<SnapshotError> distinct;
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error, SnapshotError(c.error.errorCase()));
        distinct.insert(c.error);
        distinct.insert(SnapshotError(c.error.errorCase()));
    }
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_FALSE(SnapshotError::empty() == SnapshotError::tooLarge());
}

TEST(SnapshotComposerTest, RefusesUnusableSelectionsAndSizes)
{
    const std::vector<DisplaySnapshot> one = {display(1, Rect(0, 0, 100, 100), 1)};
    // A display frame of one point with one pixel lets the pixel limit be reached without
    // a large image: the selection then spills off it and takes the bitmap path at scale 1.
    const std::vector<DisplaySnapshot> tiny = {display(1, Rect(0, 0, 1, 1), 1)};
    // Has a proper frame but no image, so the selection meets a display and still finds nothing to
    // copy.
    const std::vector<DisplaySnapshot> imageless = {DisplaySnapshot(Image(), Rect(0, 0, 100, 100), 1)};
    struct Case {
        const char* name;
        Rect selection;
        // Null stands for an empty list of displays.
        const std::vector<DisplaySnapshot>* snapshots;
        std::optional<SnapshotError> expected;
    };
    // The largest accepted size here is 10,000 × 10,000, or 100,000,000 pixels; one more column
    // makes 100,010,000 and is refused. A huge but finite width such as 1e300 counts as too large,
    // whereas infinite or NaN values count as empty.
    const Case cases[] = {
        {"0.5 points wide", Rect(10, 10, 0.5, 20), &one, SnapshotError::empty()},
        {"0.5 points high", Rect(10, 10, 20, 0.5), &one, SnapshotError::empty()},
        {"outside every display", Rect(200, 200, 50, 50), &one, SnapshotError::empty()},
        {"only sharing the display's edge", Rect(100, 0, 50, 50), &one, SnapshotError::empty()},
        {"no displays", Rect(10, 10, 50, 50), nullptr, SnapshotError::empty()},
        {"null", Rect::null(), &one, SnapshotError::empty()},
        {"infinite", Rect::infinite(), &one, SnapshotError::empty()},
        {"NaN origin", Rect(kNaN, 10, 50, 50), &one, SnapshotError::empty()},
        {"NaN width", Rect(10, 10, kNaN, 50), &one, SnapshotError::empty()},
        {"infinite width", Rect(10, 10, kInf, 50), &one, SnapshotError::empty()},
        {"display without pixels", Rect(10, 10, 50, 50), &imageless, SnapshotError::empty()},
        {"10,000 × 10,000 pixels passes", Rect(0, 0, 10000, 10000), &tiny, std::nullopt},
        {"10,001 × 10,000 pixels is too large", Rect(0, 0, 10001, 10000), &tiny, SnapshotError::tooLarge()},
        {"astronomically wide is too large", Rect(0, 0, 1e300, 10), &tiny, SnapshotError::tooLarge()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs a name because the reference below may bind to it and is used by both calls in
        // this pass.
        const std::vector<DisplaySnapshot> none;
        const auto& snapshots = c.snapshots ? *c.snapshots : none;
        // Planning alone draws nothing, so the row with 100,000,000 pixels costs no large buffer.
        const auto failure = failureOf([&] { SnapshotComposer::outputGeometry(c.selection, snapshots); });
        EXPECT_EQ(failure, c.expected);
        // Composition fails the same way wherever the plan fails (large passing sizes are not
        // composed here, to keep the test light).
        if (c.expected) {
            EXPECT_EQ(failureOf([&] { SnapshotComposer::compose(c.selection, snapshots); }), c.expected);
        }
    }

    // At scale 2 a width of 1e308 points is not a finite number of pixels.
    const std::vector<DisplaySnapshot> dense = {display(1, Rect(0, 0, 1, 1), 2)};
    EXPECT_EQ(
        failureOf([&] { SnapshotComposer::outputGeometry(Rect(0, 0, 1e308, 10), dense); }), SnapshotError::empty());
}

TEST(SnapshotComposerTest, CutsASelectionInsideOneDisplayToWholePixels)
{
    struct Case {
        const char* name;
        Rect frame;
        double scale;
        Rect selection;
        Rect expectedRect;
        int cropX, cropY, width, height;
    };
    // In the first row, x from 10.3 to 60.3 is 20.6 to 120.6 in pixels, widened to 20 and 121: 101
    // pixels, or 50.5 points from x = 10. The upper edge at 60.2 is 120.4, widened to 121, so the
    // crop starts 200 − 121 = 79 rows below the image's top. The second row has the same offsets
    // within a shifted frame and must therefore give the same crop.
    const Case cases[] = {
        {"scale 2, fractional selection", Rect(0, 0, 100, 100), 2, Rect(10.3, 20.2, 50, 40), Rect(10, 20, 50.5, 40.5),
            20, 79, 101, 81},
        {"display left of and above the origin", Rect(-100, 50, 100, 100), 2, Rect(-89.7, 70.2, 50, 40),
            Rect(-90, 70, 50.5, 40.5), 20, 79, 101, 81},
        {"scale 1, whole numbers", Rect(0, 0, 100, 100), 1, Rect(10, 10, 20, 30), Rect(10, 10, 20, 30), 10, 60, 20, 30},
        {"the whole display", Rect(0, 0, 100, 100), 2, Rect(0, 0, 100, 100), Rect(0, 0, 100, 100), 0, 0, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SnapshotComposer::Composition> composed;
        {
            // The composed image must outlive the snapshots it was cut from.
            const std::vector<DisplaySnapshot> snapshots = {display(7, c.frame, c.scale)};
            composed = SnapshotComposer::compose(c.selection, snapshots);
            // The plan is computed separately from the composition, so any difference in how the
            // two round shows up here.
            const auto geometry = SnapshotComposer::outputGeometry(c.selection, snapshots);
            expectSameRect(geometry.rect, composed->rect);
            EXPECT_EQ(geometry.pixelWidth, composed->image.width());
            EXPECT_EQ(geometry.pixelHeight, composed->image.height());
        }
        expectSameRect(composed->rect, c.expectedRect);
        EXPECT_TRUE(composed->rect.contains(c.selection));
        // The size is asserted before the pixels, so the loops below do not ask for positions
        // outside the image. An assertion also stops at the first wrong pixel instead of reporting
        // thousands.
        ASSERT_EQ(composed->image.width(), c.width);
        ASSERT_EQ(composed->image.height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(composed->image.pixel(x, y), tagged(7, c.cropX + x, c.cropY + y)) << x << "," << y;
    }
}

TEST(SnapshotComposerTest, JoinsDisplaysOfDifferentScalesWithoutSmoothing)
{
    std::optional<SnapshotComposer::Composition> composed;
    // Crosses the seam at x = 100 with 10 points on either side. The finer scale, 2, sets the
    // output size, hence 20 × 30 points become 40 × 60 pixels.
    const Rect selection(90, 10, 20, 30);
    {
        // A scale-1 display on the left, a scale-2 display on the right.
        const std::vector<DisplaySnapshot> snapshots = {
            display(1, Rect(0, 0, 100, 100), 1), display(2, Rect(100, 0, 100, 100), 2)};
        composed = SnapshotComposer::compose(selection, snapshots);
        const auto geometry = SnapshotComposer::outputGeometry(selection, snapshots);
        expectSameRect(geometry.rect, composed->rect);
        EXPECT_EQ(geometry.pixelWidth, 40);
        EXPECT_EQ(geometry.pixelHeight, 60);
    }
    expectSameRect(composed->rect, selection);
    ASSERT_EQ(composed->image.width(), 40);
    ASSERT_EQ(composed->image.height(), 60);
    // The selection's top (y 40) is row 60 of the scale-1 image and row 120 of the other.
    for (int y = 0; y < 60; ++y) {
        // Integer division makes a source pixel fill a 2 × 2 block: columns 0 and 1 both show
        // source column 90. Smoothing would mix neighbouring tags into values that match neither.
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(composed->image.pixel(x, y), tagged(1, 90 + x / 2, 60 + y / 2)) << x << "," << y;
        // This display already has the output's scale, so its pixels are expected one to one,
        // starting at its own column 0.
        for (int x = 20; x < 40; ++x)
            ASSERT_EQ(composed->image.pixel(x, y), tagged(2, x - 20, 120 + y)) << x << "," << y;
    }
}

TEST(SnapshotComposerTest, LeavesWhatNoDisplayCoversTransparent)
{
    const std::vector<DisplaySnapshot> snapshots = {display(3, Rect(0, 0, 100, 100), 1)};
    // Reaches from 90 to 110 on both axes, 10 points past the display's right and upper edges.
    const Rect selection(90, 90, 20, 20);
    const auto composed = SnapshotComposer::compose(selection, snapshots);
    expectSameRect(composed.rect, selection);
    ASSERT_EQ(composed.image.width(), 20);
    ASSERT_EQ(composed.image.height(), 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Output row 0 lies at y = 110 and the display begins at y = 100, so its first image
            // row appears in output row 10. The uncovered part must be 0 in colour as well as in
            // alpha.
            const bool covered = x < 10 && y >= 10;
            ASSERT_EQ(composed.image.pixel(x, y), covered ? tagged(3, 90 + x, y - 10) : 0u) << x << "," << y;
        }
    }
}

TEST(SnapshotComposerTest, IgnoresDisplaysThatOnlyShareAnEdgeWithTheSelection)
{
    // Selecting exactly the scale-1 display must not be blown up to the neighbour's scale 2,
    // and selecting exactly the neighbour must not take a column of the scale-1 display.
    const std::vector<DisplaySnapshot> snapshots = {display(1, Rect(0, 0, 100, 100), 1),
        display(2, Rect(100, 0, 100, 100), 2), display(3, Rect(0, 100, 100, 100), 2)};
    struct Case {
        const char* name;
        Rect selection;
        std::uint32_t display;
        int width, height;
    };
    const Case cases[] = {
        {"the scale-1 display", Rect(0, 0, 100, 100), 1, 100, 100},
        {"the scale-2 display beside it", Rect(100, 0, 100, 100), 2, 200, 200},
        {"the scale-2 display above it", Rect(0, 100, 100, 100), 3, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto composed = SnapshotComposer::compose(c.selection, snapshots);
        expectSameRect(composed.rect, c.selection);
        ASSERT_EQ(composed.image.width(), c.width);
        ASSERT_EQ(composed.image.height(), c.height);
        // With the size already checked, opposite corners are enough to expose a shifted cut, a
        // wrong scale or a column taken from a neighbour.
        EXPECT_EQ(composed.image.pixel(0, 0), tagged(c.display, 0, 0));
        EXPECT_EQ(composed.image.pixel(c.width - 1, c.height - 1), tagged(c.display, c.width - 1, c.height - 1));
    }
}

TEST(SnapshotComposerTest, DrawsOverlappingDisplaysInOrder)
{
    // Mirrored displays share a frame; the later one is laid over the earlier one with
    // premultiplied source-over, like any drawing.
    const Rect frame(0, 0, 10, 10);
    const Rect selection(2, 2, 5, 5);
    struct Case {
        const char* name;
        std::uint32_t over;
        std::uint32_t expected;
    };
    // Colours are premultiplied ARGB. For the second row, alpha and blue are 128, leaving 255 −
    // 128 = 127 of what lies below: red becomes 127 (0x7f), blue stays 128 (0x80), and alpha is
    // 128 + 127 = 255.
    const Case cases[] = {
        {"opaque replaces", 0xff00ff00u, 0xff00ff00u},
        {"half-transparent blue over red", 0x80000080u, 0xff7f0080u},
        {"fully transparent keeps", 0x00000000u, 0xffff0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the list is the drawing order; swapping the two would put the red
        // display on top.
        const std::vector<DisplaySnapshot> snapshots = {
            solidDisplay(1, frame, 0xffff0000u), solidDisplay(2, frame, c.over)};
        const auto composed = SnapshotComposer::compose(selection, snapshots);
        ASSERT_EQ(composed.image.width(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(composed.image.pixel(x, y), c.expected);
    }
}

TEST(SnapshotComposerTest, OutputGeometryMatchesTheComposition)
{
    const std::vector<DisplaySnapshot> snapshots = {display(1, Rect(0, 0, 100, 100), 1),
        display(2, Rect(100, 0, 100, 100), 2), display(3, Rect(-80, -30, 80, 60), 1.5)};
    struct Case {
        Rect selection;
        bool covered;  // wholly on displays: no transparent pixel may appear
    };
    // The fractional edges are chosen to need rounding at scales 1, 1.5 and 2, within one display
    // and across seams. In the fourth row the right edge at 199.9 lies 99.9 points into the
    // scale-2 display, so 199.8 pixels widen to 200, exactly that display's last edge and not
    // beyond it.
    const Case cases[] = {
        {Rect(10.3, 20.2, 50, 40), true},
        {Rect(90.25, 10.4, 20.3, 30.7), true},
        {Rect(90.1, 10.3, 19.7, 30.1), true},
        {Rect(150.1, 0.2, 49.8, 99.7), true},
        {Rect(-79.9, -29.9, 50.3, 20.7), true},
        {Rect(-10.3, 5.1, 20.6, 20.2), true},
        {Rect(-10.5, -10.5, 130.3, 40.2), false},
        {Rect(95.5, 95.5, 10, 10), false},
    };
    for (const Case& c : cases) {
        const Rect& selection = c.selection;
        SCOPED_TRACE(testing::Message() << selection.origin.x << "," << selection.origin.y);
        const auto geometry = SnapshotComposer::outputGeometry(selection, snapshots);
        const auto composed = SnapshotComposer::compose(selection, snapshots);
        expectSameRect(geometry.rect, composed.rect);
        EXPECT_EQ(geometry.pixelWidth, composed.image.width());
        EXPECT_EQ(geometry.pixelHeight, composed.image.height());
        EXPECT_EQ(SnapshotComposer::image(selection, snapshots).width(), composed.image.width());
        // The coverage flag sits in the loop condition, so partly uncovered selections skip the
        // scan. For the others an alpha below 0xff would mean that rounding left a gap at a seam
        // or an outer edge.
        for (int y = 0; c.covered && y < composed.image.height(); ++y)
            for (int x = 0; x < composed.image.width(); ++x)
                ASSERT_EQ(composed.image.pixel(x, y) >> 24, 0xffu) << x << "," << y;
        // The covered rectangle never cuts off part of the selection.
        EXPECT_LE(composed.rect.minX(), selection.minX());
        EXPECT_LE(composed.rect.minY(), selection.minY());
        // The maximum edges are sums of origin and size, so they get 1e-9 of room for
        // floating-point error; the minimum edges get none.
        EXPECT_GE(composed.rect.maxX(), selection.maxX() - 1e-9);
        EXPECT_GE(composed.rect.maxY(), selection.maxY() - 1e-9);
    }
}
