/*
 * Checks the description KWin sends with a picture and builds an image from the raw bytes. toImage
 * relies on the ranges parse has checked, so a layout should come from there.
 */
#include "platform/wayland/kde/KWinScreenShotImage.h"

namespace {

std::optional<qint64> integer(const QVariantMap& results, const char* key)
{
    const QVariant value = results.value(QString::fromLatin1(key));
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!value.isValid() || !ok)
        return std::nullopt;
    return number;
}

bool isReadable(QImage::Format format)
{
    // These formats all take four bytes per pixel, which the width * 4 sums below depend on.
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<KWinScreenShotImage::Layout> KWinScreenShotImage::parse(const QVariantMap& results)
{
    const auto width = integer(results, "width");
    const auto height = integer(results, "height");
    const auto stride = integer(results, "stride");
    const auto format = integer(results, "format");
    if (!width || !height || !stride || !format)
        return std::nullopt;
    // The limits keep the later int casts in range. A width of 1920 allows strides from 7680 to
    // 11776 bytes.
    if (*width <= 0 || *height <= 0 || *width > 1 << 16 || *height > 1 << 16 || *stride < *width * 4
        || *stride > *width * 4 + 4096)
        return std::nullopt;
    // The range is checked before the number is cast to the enumeration.
    if (*format < 0 || *format >= QImage::NImageFormats || !isReadable(QImage::Format(*format)))
        return std::nullopt;
    Layout layout;
    layout.width = int(*width);
    layout.height = int(*height);
    layout.stride = int(*stride);
    layout.format = QImage::Format(*format);
    bool ok = false;
    const double scale = results.value(QStringLiteral("scale")).toDouble(&ok);
    // A missing or non-positive scale keeps the layout's default.
    if (ok && scale > 0)
        layout.scale = scale;
    return layout;
}

QImage KWinScreenShotImage::toImage(const QByteArray& bytes, const Layout& layout)
{
    // The last row may lack its padding: 1920x1080 with stride 8192 needs 8192 * 1079 + 7680 =
    // 8846848 bytes.
    if (bytes.size() < qsizetype(layout.stride) * (layout.height - 1) + qsizetype(layout.width) * 4)
        return {};
    const QImage view(
        reinterpret_cast<const uchar*>(bytes.constData()), layout.width, layout.height, layout.stride, layout.format);
    // A screen is opaque: the alpha channel is dropped, not multiplied in.
    return view.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
