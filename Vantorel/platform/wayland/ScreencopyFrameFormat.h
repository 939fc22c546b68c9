#pragma once

#include <cstdint>

#include <QImage>

// The pixels of a shared-memory frame a compositor copied an output into, turned into the
// capture's image. Pure: it reads and rewrites a buffer and touches nothing else, so it is
// tested with tables.
class ScreencopyFrameFormat {
public:
    // The wl_shm formats a frame may come in (each a little-endian 32-bit word per pixel).
    static constexpr std::uint32_t kArgb8888 = 0;
    static constexpr std::uint32_t kXrgb8888 = 1;
    static constexpr std::uint32_t kAbgr8888 = 0x34324241;  // 'AB24'
    static constexpr std::uint32_t kXbgr8888 = 0x34324258;  // 'XB24'

    // Whether frames of `format` can be turned into an image.
    static bool isSupported(std::uint32_t format);

    // The frame in `data` (`size` bytes, rows `stride` bytes apart, upside down when
    // `yInverted`) as an opaque QImage::Format_ARGB32_Premultiplied image of width × height
    // whose pixels are `data` itself: each pixel is rewritten in place (made opaque, red and
    // blue swapped for the BGR orders, the rows put top first), so no second frame is made. The
    // alpha channel of the A formats is ignored: a screen is opaque.
    // The image takes over `data`: `release(releaseInfo)` runs when its last copy goes, or at
    // once when there is no image. A null image for an unsupported format, a stride shorter
    // than a row or not a whole number of pixels, or a buffer too small for the rows.
    static QImage adopt(uchar* data, qsizetype size, int width, int height, int stride, std::uint32_t format,
        bool yInverted, QImageCleanupFunction release, void* releaseInfo);
};
