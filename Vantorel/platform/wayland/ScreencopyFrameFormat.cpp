#include "platform/wayland/ScreencopyFrameFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kOpaque = 0xff000000u;

// Each pixel is a little-endian word: B, G, R, X in memory for XRGB, which is what
// Format_ARGB32_Premultiplied holds once X is opaque; R, G, B, X for XBGR, whose red and
// blue change places. Plain loops over words, which the compiler turns into vector code.
void makeOpaque(std::uint32_t* row, int width)
{
    for (int x = 0; x < width; ++x)
        row[x] |= kOpaque;
}

void swapRedBlueOpaque(std::uint32_t* row, int width)
{
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = row[x];
        row[x] = kOpaque | ((pixel & 0xffu) << 16) | (pixel & 0xff00u) | ((pixel >> 16) & 0xffu);
    }
}

}  // namespace

bool ScreencopyFrameFormat::isSupported(std::uint32_t format)
{
    return format == kArgb8888 || format == kXrgb8888 || format == kAbgr8888 || format == kXbgr8888;
}

QImage ScreencopyFrameFormat::adopt(uchar* data, qsizetype size, int width, int height, int stride,
    std::uint32_t format, bool yInverted, QImageCleanupFunction release, void* releaseInfo)
{
    const auto refuse = [&] {
        if (release)
            release(releaseInfo);
        return QImage();
    };
    if (!data || width <= 0 || height <= 0 || !isSupported(format))
        return refuse();
    const qsizetype rowBytes = qsizetype(width) * 4;
    if (stride < rowBytes || stride % 4 != 0 || size < qsizetype(stride) * (height - 1) + rowBytes)
        return refuse();

    if (yInverted) {
        const auto spare = std::make_unique<uchar[]>(size_t(rowBytes));
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uchar* upper = data + qsizetype(top) * stride;
            uchar* lower = data + qsizetype(bottom) * stride;
            std::memcpy(spare.get(), upper, size_t(rowBytes));
            std::memcpy(upper, lower, size_t(rowBytes));
            std::memcpy(lower, spare.get(), size_t(rowBytes));
        }
    }
    const bool swapRedBlue = format == kAbgr8888 || format == kXbgr8888;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + qsizetype(y) * stride);
        if (swapRedBlue)
            swapRedBlueOpaque(row, width);
        else
            makeOpaque(row, width);
    }
    QImage image(data, width, height, stride, QImage::Format_ARGB32_Premultiplied, release, releaseInfo);
    // QImage takes the release only when it was built.
    if (image.isNull())
        return refuse();
    return image;
}
