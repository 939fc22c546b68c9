#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>

// Reads PNG bytes with Qt's built-in PNG handler alone. Qt's image reader, even when told the
// format, first asks every image-format plugin installed whether it reads the data, which
// loads them all (JPEG, TIFF, WebP, MNG, … with their libraries) into the process for good.
// Bytes that are not a PNG are left to Qt's detection, as before.
namespace PngReading {

// Whether `data` begins with the PNG signature.
bool isPng(const QByteArray& data);

// Makes `reader`, which reads `data`, take it as a PNG without asking the plugins when it is
// one; anything else is left as it is.
void readPngDirectly(QImageReader& reader, const QByteArray& data);

// `data` decoded, as QImage::fromData() would, a PNG without the plugins.
QImage decode(const QByteArray& data);

}  // namespace PngReading
