#include "capture-core/Image.h"

#include <cstdlib>
#include <new>

#include "capture-core/BlockRelease.h"

namespace CaptureCore {

Image Image::wrap(
    const std::uint8_t* pixels, int width, int height, std::ptrdiff_t bytesPerLine, std::shared_ptr<const void> owner)
{
    // Rows are read as 32-bit words, so the buffer and every row must be word-aligned.
    if (!pixels || width <= 0 || height <= 0 || bytesPerLine < static_cast<std::ptrdiff_t>(width) * kBytesPerPixel
        || reinterpret_cast<std::uintptr_t>(pixels) % alignof(std::uint32_t) != 0
        || bytesPerLine % static_cast<std::ptrdiff_t>(alignof(std::uint32_t)) != 0)
        return {};
    Image image;
    image.m_pixels = pixels;
    image.m_width = width;
    image.m_height = height;
    image.m_bytesPerLine = bytesPerLine;
    image.m_owner = std::move(owner);
    return image;
}

std::optional<Image> Image::allocate(int width, int height, bool zeroed, std::uint8_t** writable)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const std::size_t bytesPerLine = static_cast<std::size_t>(width) * kBytesPerPixel;
    if (static_cast<std::size_t>(height) > SIZE_MAX / bytesPerLine)
        return std::nullopt;
    const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(height);
    // calloc hands large zeroed blocks over as fresh pages, without a separate clearing pass.
    void* memory = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!memory)
        return std::nullopt;
    std::shared_ptr<const void> owner;
    try {
        // The last copy to go frees the pixels (a composed selection of 400 MB) a slice at a time.
        owner = std::shared_ptr<void>(memory, [bytes](void* block) { BlockRelease::freeBlock(block, bytes); });
    } catch (const std::bad_alloc&) {
        // The deleter has already released the block.
        return std::nullopt;
    }
    auto* pixels = static_cast<std::uint8_t*>(memory);
    if (writable)
        *writable = pixels;
    return wrap(pixels, width, height, static_cast<std::ptrdiff_t>(bytesPerLine), std::move(owner));
}

bool Image::isNull() const
{
    return m_pixels == nullptr;
}

const std::uint32_t* Image::constScanLine(int y) const
{
    if (isNull() || y < 0 || y >= m_height)
        return nullptr;
    return reinterpret_cast<const std::uint32_t*>(m_pixels + static_cast<std::ptrdiff_t>(y) * m_bytesPerLine);
}

std::uint32_t Image::pixel(int x, int y) const
{
    const std::uint32_t* line = constScanLine(y);
    if (!line || x < 0 || x >= m_width)
        return 0;
    return line[x];
}

}  // namespace CaptureCore
