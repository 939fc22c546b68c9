#include "platform/wayland/ScreencopyFrameFormat.h"

#include <cstring>

namespace {

constexpr std::uint32_t kOpaque = 0xff000000u;

}  // namespace

bool ScreencopyFrameFormat::isSupported(std::uint32_t format)
{
    return format == kArgb8888 || format == kXrgb8888 || format == kAbgr8888 || format == kXbgr8888;
}

QImage ScreencopyFrameFormat::toImage(
    const uchar* data, qsizetype size, int width, int height, int stride, std::uint32_t format, bool yInverted)
{
    if (!data || width <= 0 || height <= 0 || !isSupported(format))
        return {};
    const qsizetype rowBytes = qsizetype(width) * 4;
    if (stride < rowBytes || size < qsizetype(stride) * (height - 1) + rowBytes)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    const bool swapRedBlue = format == kAbgr8888 || format == kXbgr8888;
    for (int y = 0; y < height; ++y) {
        const uchar* sourceRow = data + qsizetype(yInverted ? height - 1 - y : y) * stride;
        auto* target = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Each pixel is a little-endian word: B, G, R, X in memory for XRGB, R, G, B, X for XBGR.
            const uchar* pixel = sourceRow + qsizetype(x) * 4;
            const std::uint32_t red = swapRedBlue ? pixel[0] : pixel[2];
            const std::uint32_t green = pixel[1];
            const std::uint32_t blue = swapRedBlue ? pixel[2] : pixel[0];
            target[x] = kOpaque | (red << 16) | (green << 8) | blue;
        }
    }
    return image;
}
