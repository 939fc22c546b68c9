#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QVariantMap>

// The raw picture KWin's screenshot service writes to a pipe, described by the results of its
// call: width, height, stride (bytes per row), format (a QImage format number) and scale. Pure:
// it reads a map and bytes, so it is tested with tables.
class KWinScreenShotImage {
public:
    struct Layout {
        int width = 0;
        int height = 0;
        int stride = 0;
        QImage::Format format = QImage::Format_Invalid;
        double scale = 1;
    };

    // The layout the results describe; nothing when a field is missing or not a number, a size
    // is not positive, the stride is shorter than a row or the format is not a 32-bit one this
    // program reads.
    static std::optional<Layout> parse(const QVariantMap& results);
    // The picture in `bytes` as an opaque premultiplied ARGB32 image; a null image when the
    // bytes are fewer than the layout needs.
    static QImage toImage(const QByteArray& bytes, const Layout& layout);
};
