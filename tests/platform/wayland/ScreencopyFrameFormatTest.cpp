/*
 * Checks how raw frames of four bytes a pixel become QImages without a copy. frameBytes() lays out
 * a known picture, adoptCopy() puts it on the heap and hands it to adopt(), and the tests compare
 * pixels, buffer address and release count. The buffer is freed in the release callback alone, so
 * ownership leaves adoptCopy() with that call, whether the frame is accepted or refused.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wayland/ScreencopyFrameFormat.h"

namespace {

// A 2 × 2 frame: red, green on the top row, blue, white below, written byte by byte as the
// compositor lays them out in memory, with `padding` spare bytes at the end of each row.
std::vector<uchar> frameBytes(std::uint32_t format, int padding, uchar alpha)
{
    struct Rgb {
        uchar r, g, b;
    };
    const Rgb pixels[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};
    // These formats are named from the highest byte of a little-endian 32-bit word down, so XRGB
    // lies in memory as B, G, R, X.
    const bool bgrOrder = format == ScreencopyFrameFormat::kXrgb8888 || format == ScreencopyFrameFormat::kArgb8888;
    std::vector<uchar> bytes;
    for (const auto& row : pixels) {
        for (const Rgb& pixel : row) {
            if (bgrOrder)
                bytes.insert(bytes.end(), {pixel.b, pixel.g, pixel.r, alpha});
            else
                bytes.insert(bytes.end(), {pixel.r, pixel.g, pixel.b, alpha});
        }
        // A value no colour channel of the picture has, so a reader that took the padding for
        // pixels would give a wrong colour.
        bytes.insert(bytes.end(), size_t(padding), uchar(0x5a));
    }
    return bytes;
}

// A heap copy of `bytes`, handed to adopt() with a release that frees it and counts.
struct AdoptedFrame {
    QImage image;
    // For comparing addresses only: it dangles once the release has run.
    const uchar* buffer = nullptr;
    // Shared with Held, so the count can still be read after the release has deleted Held.
    std::shared_ptr<int> releases = std::make_shared<int>(0);
};

// `size` is what adopt() is told and may differ from bytes.size(), which is what gets allocated;
// the refusal cases use this to claim a shorter buffer.
AdoptedFrame adoptCopy(const std::vector<uchar>& bytes, qsizetype size, int width, int height, int stride,
    std::uint32_t format, bool yInverted)
{
    struct Held {
        std::unique_ptr<uchar[]> bytes;
        std::shared_ptr<int> releases;
    };
    AdoptedFrame frame;
    // A raw pointer, because it travels through the callback's void*; the callback deletes it.
    auto* held = new Held {std::make_unique<uchar[]>(bytes.size()), frame.releases};
    std::copy(bytes.begin(), bytes.end(), held->bytes.get());
    frame.buffer = held->bytes.get();
    frame.image = ScreencopyFrameFormat::adopt(
        held->bytes.get(), size, width, height, stride, format, yInverted,
        [](void* info) {
            auto* released = static_cast<Held*>(info);
            // Counted before the delete, since the pointer to the counter is itself part of Held.
            ++*released->releases;
            delete released;
        },
        held);
    return frame;
}

TEST(ScreencopyFrameFormat, ReadsEveryFormatStrideAndOrientation)
{
    struct Case {
        const char* name;
        std::uint32_t format;
        int padding;
        bool yInverted;
        uchar alpha;
    };
    const Case cases[] = {
        {"XRGB", ScreencopyFrameFormat::kXrgb8888, 0, false, 0},
        {"XBGR", ScreencopyFrameFormat::kXbgr8888, 0, false, 0},
        {"ARGB half transparent", ScreencopyFrameFormat::kArgb8888, 0, false, 0x80},
        {"ABGR", ScreencopyFrameFormat::kAbgr8888, 0, false, 0xff},
        {"XRGB padded rows", ScreencopyFrameFormat::kXrgb8888, 8, false, 0},
        {"XBGR padded and y-inverted", ScreencopyFrameFormat::kXbgr8888, 4, true, 0},
        {"XRGB y-inverted", ScreencopyFrameFormat::kXrgb8888, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uchar> bytes = frameBytes(c.format, c.padding, c.alpha);
        // Two pixels of four bytes make 8, so a padding of 8 gives a stride of 16.
        const int stride = 8 + c.padding;
        AdoptedFrame frame = adoptCopy(bytes, qsizetype(bytes.size()), 2, 2, stride, c.format, c.yInverted);
        const QImage& image = frame.image;
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        // The frame's own memory, rewritten in place, and freed with the image.
        EXPECT_EQ(image.constBits(), frame.buffer);
        EXPECT_EQ(image.bytesPerLine(), stride);
        // frameBytes() writes the red and green row first in every case. In a y-inverted frame the
        // first row in memory is the bottom one, so red is then expected at y 1.
        const int top = c.yInverted ? 1 : 0;
        const int bottom = 1 - top;
        // Alpha is ff whatever the frame held: the half transparent case with 0x80 must still give
        // full red, neither blended nor darkened.
        EXPECT_EQ(image.pixel(0, top), 0xffff0000u);
        EXPECT_EQ(image.pixel(1, top), 0xff00ff00u);
        EXPECT_EQ(image.pixel(0, bottom), 0xff0000ffu);
        EXPECT_EQ(image.pixel(1, bottom), 0xffffffffu);
        EXPECT_EQ(*frame.releases, 0);
        // `image` is a reference to this same object, so no second QImage keeps the buffer and the
        // release runs here.
        frame.image = QImage();
        EXPECT_EQ(*frame.releases, 1);
    }
}

TEST(ScreencopyFrameFormat, PutsTheRowsOfATallerInvertedFrameInOrder)
{
    // Three rows, one pixel each: the middle row stays, the outer ones change places.
    const std::vector<uchar> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    const AdoptedFrame frame = adoptCopy(bytes, 12, 1, 3, 4, ScreencopyFrameFormat::kXrgb8888, true);
    ASSERT_FALSE(frame.image.isNull());
    // The first byte of a pixel is blue, so the last row in memory, 3 0 0 0, reads as ff000003 and
    // must come out on top.
    EXPECT_EQ(frame.image.pixel(0, 0), 0xff000003u);
    EXPECT_EQ(frame.image.pixel(0, 1), 0xff000002u);
    EXPECT_EQ(frame.image.pixel(0, 2), 0xff000001u);
}

TEST(ScreencopyFrameFormat, RefusesWhatItCannotRead)
{
    const std::vector<uchar> bytes = frameBytes(ScreencopyFrameFormat::kXrgb8888, 0, 0);
    const auto size = qsizetype(bytes.size());
    struct Case {
        const char* name;
        qsizetype size;
        int width, height, stride;
        std::uint32_t format;
    };
    // The frame has 16 bytes. Three rows of 8 would need 24, and a stride of 4 cannot hold two
    // pixels. A stride of 6 does hold the one pixel, and two such rows fit, so that case is
    // refused only because 6 is not a multiple of 4.
    const Case cases[] = {
        {"RGB565", size, 2, 2, 8, 0x36314752},
        {"stride shorter than a row", size, 2, 2, 4, ScreencopyFrameFormat::kXrgb8888},
        {"buffer short by one byte", size - 1, 2, 2, 8, ScreencopyFrameFormat::kXrgb8888},
        {"more rows than the buffer", size, 2, 3, 8, ScreencopyFrameFormat::kXrgb8888},
        {"no width", size, 0, 2, 8, ScreencopyFrameFormat::kXrgb8888},
        {"stride not a whole number of pixels", size, 1, 2, 6, ScreencopyFrameFormat::kXrgb8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdoptedFrame frame = adoptCopy(bytes, c.size, c.width, c.height, c.stride, c.format, false);
        EXPECT_TRUE(frame.image.isNull());
        // Nothing holds the buffer: it is released at once.
        EXPECT_EQ(*frame.releases, 1);
    }
    // The last row needs no padding after it.
    const std::vector<uchar> padded = frameBytes(ScreencopyFrameFormat::kXrgb8888, 8, 0);
    // Two rows at stride 16 make 32 bytes; 24 are enough, 16 for the first row and 8 for the
    // pixels of the second.
    EXPECT_FALSE(adoptCopy(padded, qsizetype(padded.size()) - 8, 2, 2, 16, ScreencopyFrameFormat::kXrgb8888, false)
                     .image.isNull());
}

}  // namespace
