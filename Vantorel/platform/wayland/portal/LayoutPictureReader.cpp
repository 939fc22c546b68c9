#include "platform/wayland/portal/LayoutPictureReader.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

#include <QFile>
#include <QImageReader>

#include "platform/MemoryTuning.h"
#include "platform/wayland/WaylandDisplayCapture.h"
#include "platform/wayland/portal/LayoutImageCut.h"

namespace {

constexpr int kErrorTextSize = 256;

void onPngError(png_structp png, png_const_charp message)
{
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(text, kErrorTextSize, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp)
{ }

// Where one screen's rows go: its rectangle in the picture and its image's pixels.
struct RowTarget {
    unsigned char* bits;
    qsizetype bytesPerLine;
    int left;
    int top;
    int width;
    int height;
};

// The libpng steps run in functions of their own that hold nothing with a destructor: an
// error jumps back to their setjmp.

// Reads the header and, for an 8-bit RGB or RGBA picture that is not interlaced, asks for
// rows of 32-bit pixels in the byte order of QImage::Format_ARGB32 (an RGB picture's alpha at
// 0xff, an RGBA picture's as it is). False for any other picture, or one whose header cannot
// be read.
bool readHeader(png_structp png, png_infop info, png_uint_32& width, png_uint_32& height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (depth != 8 || interlace != PNG_INTERLACE_NONE
        || (colorType != PNG_COLOR_TYPE_RGB && colorType != PNG_COLOR_TYPE_RGB_ALPHA))
        return false;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    if (colorType == PNG_COLOR_TYPE_RGB)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
#else
    if (colorType == PNG_COLOR_TYPE_RGB)
        png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
    else
        png_set_swap_alpha(png);
#endif
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == png_size_t(width) * 4;
}

// Copies `count` pixels made opaque: a screen is opaque whatever the picture says of its alpha.
void copyOpaque(quint32* to, const quint32* from, int count)
{
    for (int i = 0; i < count; ++i)
        to[i] = from[i] | 0xff000000u;
}

bool readRows(png_structp png, quint32* row, png_uint_32 height, const RowTarget* targets, size_t count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
        for (size_t i = 0; i < count; ++i) {
            const RowTarget& target = targets[i];
            const int line = int(y) - target.top;
            if (line < 0 || line >= target.height)
                continue;
            copyOpaque(reinterpret_cast<quint32*>(target.bits + line * target.bytesPerLine), row + target.left,
                target.width);
        }
    }
    return true;
}

// An image for a screen's pixels, its pages faulted in at once: faulted page by page as the
// rows are written, the two screens of 1920 × 1080 and 2560 × 1440 took 5,600 faults, some
// 250 ms of a busy machine.
QImage newScreenImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        MemoryTuning::populatePages(image.bits(), size_t(image.sizeInBytes()));
    return image;
}

struct PngReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

QString unreadable(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot read %1: %2").arg(path, reason);
}

QString notTheLayout(QSize size)
{
    return QStringLiteral("the picture (%1×%2) does not show the screens' layout").arg(size.width()).arg(size.height());
}

// The picture read whole by Qt's reader, then cut.
LayoutPictureReader::Result readWhole(
    std::FILE* file, const QString& path, const std::vector<QRect>& screenGeometries)
{
    LayoutPictureReader::Result result;
    std::rewind(file);
    QFile device;
    if (!device.open(file, QIODevice::ReadOnly)) {
        result.error = unreadable(path, device.errorString());
        return result;
    }
    QImageReader reader(&device, "png");
    reader.setAllocationLimit(0);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        result.error = unreadable(path, reader.errorString());
        return result;
    }
    result.pictureSize = picture.size();
    const auto cuts = LayoutImageCut::cut(screenGeometries, picture.size());
    if (!cuts) {
        result.error = notTheLayout(picture.size());
        return result;
    }
    std::vector<QImage> screens;
    for (const QRect& cut : *cuts) {
        QImage screen = WaylandDisplayCapture::toScreenImage(picture.copy(cut), cut.size());
        if (screen.isNull()) {
            result.error = unreadable(path, QStringLiteral("out of memory"));
            return result;
        }
        screens.push_back(std::move(screen));
    }
    result.cuts = *cuts;
    result.screens = std::move(screens);
    return result;
}

}  // namespace

std::vector<QImage> LayoutPictureReader::prepareScreens(const std::vector<QRect>& screenGeometries, QSize pictureSize)
{
    std::vector<QImage> screens;
    const auto cuts = LayoutImageCut::cut(screenGeometries, pictureSize);
    if (!cuts)
        return screens;
    for (const QRect& cut : *cuts)
        screens.push_back(newScreenImage(cut.size()));
    return screens;
}

LayoutPictureReader::Result LayoutPictureReader::read(const QString& path, const std::vector<QRect>& screenGeometries,
    bool removeAfterOpening, std::vector<QImage> prepared)
{
    Result result;
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    const int openError = errno;
    if (removeAfterOpening)
        QFile::remove(path);
    if (!file) {
        result.error = unreadable(path, QString::fromLocal8Bit(std::strerror(openError)));
        return result;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(file, &std::fclose);

    char errorText[kErrorTextSize] = {};
    PngReadState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errorText, onPngError, onPngWarning);
    if (state.png)
        state.info = png_create_info_struct(state.png);
    if (!state.png || !state.info)
        return readWhole(file, path, screenGeometries);
    png_init_io(state.png, file);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!readHeader(state.png, state.info, width, height))
        return readWhole(file, path, screenGeometries);

    result.pictureSize = QSize(int(width), int(height));
    const auto cuts = LayoutImageCut::cut(screenGeometries, result.pictureSize);
    if (!cuts) {
        result.error = notTheLayout(result.pictureSize);
        return result;
    }
    std::vector<QImage> screens;
    std::vector<RowTarget> targets;
    for (size_t i = 0; i < cuts->size(); ++i) {
        const QRect& cut = (*cuts)[i];
        const bool fits = i < prepared.size() && prepared[i].size() == cut.size()
            && prepared[i].format() == QImage::Format_ARGB32_Premultiplied;
        QImage screen = fits ? std::move(prepared[i]) : newScreenImage(cut.size());
        if (screen.isNull()) {
            result.error = unreadable(path, QStringLiteral("out of memory"));
            return result;
        }
        targets.push_back({screen.bits(), screen.bytesPerLine(), cut.x(), cut.y(), cut.width(), cut.height()});
        screens.push_back(std::move(screen));
    }
    // What was prepared for another picture is freed here, on the reading thread.
    prepared.clear();
    std::vector<quint32> row(width);
    if (!readRows(state.png, row.data(), height, targets.data(), targets.size())) {
        result.error = unreadable(path, QString::fromUtf8(errorText));
        return result;
    }
    result.cuts = *cuts;
    result.screens = std::move(screens);
    return result;
}
