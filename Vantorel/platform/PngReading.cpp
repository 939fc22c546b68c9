/*
 * Decodes bytes that start with the PNG signature through a reader pinned to that format, and
 * hands other bytes to QImage's own detection.
 */
#include "platform/PngReading.h"

#include <QBuffer>

namespace PngReading {

bool isPng(const QByteArray& data)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return data.startsWith(signature);
}

void readPngDirectly(QImageReader& reader, const QByteArray& data)
{
    if (!isPng(data))
        return;
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}

QImage decode(const QByteArray& data)
{
    if (!isPng(data))
        return QImage::fromData(data);
    // The reader only points at the buffer, so the buffer is declared first and outlives it.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    readPngDirectly(reader, data);
    return reader.read();
}

}  // namespace PngReading
