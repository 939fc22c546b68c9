/*
 * Turns a picture into PNG bytes through libpng. encode() brings the pixels into a layout libpng
 * can read, collects a pointer to each row and lets write() make the libpng calls in their
 * required order; the output comes back through a callback that appends to the array encode()
 * returns. An error jumps from the error handler back into write(), which reports it as false, so
 * encode() alone frees the libpng structures.
 */
#include "platform/PngWriter.h"

#include <csetjmp>
#include <new>
#include <vector>

#include <png.h>

#include <QSysInfo>

namespace {

void onPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp)
{ }

void onPngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* bytes = static_cast<QByteArray*>(png_get_io_ptr(png));
    try {
        bytes->append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (const std::bad_alloc&) {
        // A C++ exception must not unwind through libpng's C frames, so it becomes a libpng error
        // and ends at the setjmp in write().
        png_error(png, "out of memory");
    }
}

void onPngFlush(png_structp)
{ }

// The rows as libpng takes them, and how it is told to read them.
struct Layout {
    int colorType = PNG_COLOR_TYPE_RGB;
    bool bgr = false;          // blue first in memory
    bool fillerAfter = false;  // a fourth byte to drop after each pixel
};

// A picture in a format libpng can take as it is, converted when needed (an ARGB32
// premultiplied picture is unpremultiplied, as Qt's writer does).
QImage writable(const QImage& image, Layout& layout)
{
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        return image;
    case QImage::Format_RGB888:
        layout.colorType = PNG_COLOR_TYPE_RGB;
        return image;
    case QImage::Format_RGBX8888:
        layout = {PNG_COLOR_TYPE_RGB, false, true};
        return image;
    case QImage::Format_RGBA8888:
        layout.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        return image;
    case QImage::Format_RGB32:
        if (littleEndian) {
            // The 32-bit value 0xAARRGGBB lies in little-endian memory as B, G, R, A, so libpng
            // can take the rows in place with the colours swapped and the fourth byte dropped.
            layout = {PNG_COLOR_TYPE_RGB, true, true};
            return image;
        }
        break;
    case QImage::Format_ARGB32:
        if (littleEndian) {
            layout = {PNG_COLOR_TYPE_RGB_ALPHA, true, false};
            return image;
        }
        break;
    default:
        break;
    }
    if (image.hasAlphaChannel()) {
        layout.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        return image.convertToFormat(QImage::Format_RGBA8888);
    }
    layout = {PNG_COLOR_TYPE_RGB, false, true};
    return image.convertToFormat(QImage::Format_RGBX8888);
}

// The libpng steps run in a function of its own that holds nothing with a destructor: an error
// jumps back to its setjmp.
bool write(png_structp png, png_infop info, const QImage& image, const Layout& layout, int zlibLevel,
    const png_bytep* rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, layout.colorType,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (zlibLevel >= 0)
        png_set_compression_level(png, zlibLevel);
    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        png_set_pHYs(png, info, png_uint_32(image.dotsPerMeterX()), png_uint_32(image.dotsPerMeterY()),
            PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // The transformations describe the rows in memory, not the file: they are set once the header
    // is out and before the first row.
    if (layout.bgr)
        png_set_bgr(png);
    if (layout.fillerAfter)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, info);
    return true;
}

}  // namespace

namespace PngWriter {

QByteArray encode(const QImage& image, int compression)
{
    if (image.isNull())
        return {};
    Layout layout;
    const QImage pixels = writable(image, layout);
    if (pixels.isNull())
        return {};
    std::vector<png_bytep> rows(std::size_t(pixels.height()));
    // The pointers lead into `pixels`, which has to stay alive and unchanged until write() has
    // returned.
    for (int y = 0; y < pixels.height(); ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(pixels.constScanLine(y));
    // Integer division: 100 gives 900 / 91 = 9, 50 gives 450 / 91 = 4, and 10 gives 90 / 91 = 0,
    // which stores without compressing.
    const int zlibLevel = compression < 0 ? -1 : qMin(compression, 100) * 9 / 91;

    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    bool written = false;
    if (info) {
        png_set_write_fn(png, &bytes, onPngWrite, onPngFlush);
        written = write(png, info, pixels, layout, zlibLevel, rows.data());
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // After an error the array may already hold the beginning of a picture, so it is dropped.
    return written ? bytes : QByteArray();
}

}  // namespace PngWriter
