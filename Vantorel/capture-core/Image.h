#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace CaptureCore {

// A read-only image of 32-bit premultiplied ARGB pixels: each pixel is one native-endian
// 32-bit word 0xAARRGGBB (on little-endian machines the bytes B, G, R, A), the layout of
// Qt's QImage::Format_ARGB32_Premultiplied. Rows run from the top; a row may be padded
// (bytesPerLine ≥ width × 4).
//
// The pixels are shared: copies of an Image refer to the same buffer, and the owner handle
// keeps that buffer alive for as long as any copy lives. This lets the Qt side hand the
// buffer of a QImage to the library, and take a composed image back, without copying.
class Image {
public:
    static constexpr int kBytesPerPixel = 4;

    // The null image: no pixels, zero size.
    Image() = default;

    // Wraps pixels that someone else owns. `owner` is held for as long as the image (or any
    // copy) lives and must keep `pixels` valid; it may be anything (a QImage copy, a buffer).
    // Returns the null image when the geometry does not describe a valid buffer (non-positive
    // size, rows shorter than the width, or pixels or rows not aligned to 32-bit words).
    static Image wrap(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t bytesPerLine,
        std::shared_ptr<const void> owner);

    // A new, tightly packed image (fully transparent when `zeroed`, else uninitialised) and a
    // pointer for filling it, or nothing when the memory cannot be had or the size is not
    // positive. The pixels are written through `writable` only before the image is handed on.
    static std::optional<Image> allocate(int width, int height, bool zeroed, std::uint8_t** writable);

    bool isNull() const;
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::ptrdiff_t bytesPerLine() const { return m_bytesPerLine; }
    const std::uint8_t* constBits() const { return m_pixels; }
    const std::uint32_t* constScanLine(int y) const;
    std::uint32_t pixel(int x, int y) const;

    // The handle that keeps the pixels alive; whoever wraps this image elsewhere (a QImage
    // over the same buffer) holds a copy of it.
    const std::shared_ptr<const void>& owner() const { return m_owner; }

private:
    const std::uint8_t* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::ptrdiff_t m_bytesPerLine = 0;
    std::shared_ptr<const void> m_owner;
};

}  // namespace CaptureCore
