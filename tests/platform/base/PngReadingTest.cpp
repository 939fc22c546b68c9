// PNG bytes read with Qt's PNG handler alone: the picture, its header and a scaled read come
// back without any image-format plugin loaded; other formats are still detected.
#include "platform/PngReading.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

#include "platform/PngWriter.h"

namespace {

QImage pattern()
{
    QImage image(41, 29, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 5 % 256, y * 9 % 256, (x ^ y) % 256, 100 + x % 150));
    return image;
}

bool mapsImagePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

}  // namespace

TEST(PngReadingTest, APngIsReadWithoutLoadingAnyImageFormatPlugin)
{
    const QImage image = pattern();
    const QByteArray png = PngWriter::encode(image);
    ASSERT_TRUE(PngReading::isPng(png));

    EXPECT_TRUE(PngReading::decode(png) == image);
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    PngReading::readPngDirectly(reader, png);
    EXPECT_EQ(reader.size(), image.size());
    reader.setScaledSize(QSize(20, 14));
    EXPECT_EQ(reader.read().size(), QSize(20, 14));
    EXPECT_FALSE(mapsImagePlugins());

    // What the check is for: Qt's reader loads them all, even when told the format.
    EXPECT_FALSE(QImage::fromData(png, "PNG").isNull());
    EXPECT_TRUE(mapsImagePlugins());
}

TEST(PngReadingTest, OtherBytesAreLeftToQtsDetection)
{
    const QImage image = pattern().convertToFormat(QImage::Format_RGB32);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "bmp").write(image));
    EXPECT_FALSE(PngReading::isPng(bmp));
    EXPECT_TRUE(PngReading::decode(bmp).convertToFormat(QImage::Format_RGB32) == image);

    QBuffer reading;
    reading.setData(bmp);
    reading.open(QIODevice::ReadOnly);
    QImageReader reader(&reading);
    PngReading::readPngDirectly(reader, bmp);
    EXPECT_EQ(reader.size(), image.size());

    const QByteArray png = PngWriter::encode(image);
    EXPECT_TRUE(PngReading::decode(png.left(png.size() / 2)).isNull());
    EXPECT_TRUE(PngReading::decode("not a picture").isNull());
    EXPECT_TRUE(PngReading::decode({}).isNull());
}
