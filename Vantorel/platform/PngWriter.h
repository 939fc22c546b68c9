#pragma once

#include <QByteArray>
#include <QImage>

// Encodes pictures as PNG with libpng itself. Qt's image writer, asked for a PNG, first loads
// every image-format plugin installed (JPEG, TIFF, WebP, MNG, …, with their libraries) to ask
// each whether it writes PNG; a program that only ever writes PNG keeps them all mapped from
// its first copy on. Safe to call from any thread.
namespace PngWriter {

// `image` as PNG, or empty bytes when it is null or cannot be encoded. `compression` is in
// percent as Qt's writer takes it (0 to 100, zlib level compression × 9 / 91); negative keeps
// zlib's default. A picture with an alpha channel keeps it, unpremultiplied; its resolution is
// written as Qt's writer writes it. Text keys and colour spaces are not written (no picture of
// this program has either).
QByteArray encode(const QImage& image, int compression = -1);

}  // namespace PngWriter
