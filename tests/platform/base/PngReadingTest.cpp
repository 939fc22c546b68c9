// PNG bytes read with Qt's PNG handler alone: the picture, its header and a scaled read come
// back without any image-format plugin loaded; other formats are still detected.
#include "platform/PngReading.h"

#include <memory>

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include "TestSupport.h"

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

// A reader of `data` through `buffer`, as the program makes one.
std::unique_ptr<QImageReader> readerOf(QBuffer& buffer, const QByteArray& data)
{
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    auto reader = std::make_unique<QImageReader>(&buffer);
    PngReading::readPngDirectly(*reader, data);
    return reader;
}

}  // namespace

TEST(PngReadingTest, APngIsReadWithoutLoadingAnyImageFormatPlugin)
{
    const QImage image = pattern();
    const QByteArray png = PngWriter::encode(image);
    ASSERT_TRUE(PngReading::isPng(png));

    EXPECT_TRUE(PngReading::decode(png) == image);
    QBuffer buffer;
    const std::unique_ptr<QImageReader> reader = readerOf(buffer, png);
    EXPECT_EQ(reader->size(), image.size());
    reader->setScaledSize(QSize(20, 14));
    EXPECT_EQ(reader->read().size(), QSize(20, 14));
    EXPECT_FALSE(TestSupport::mapsImageFormatPlugins());

    // What the check is for: Qt's reader loads them all, even when told the format.
    EXPECT_FALSE(QImage::fromData(png, "PNG").isNull());
    EXPECT_TRUE(TestSupport::mapsImageFormatPlugins());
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
    EXPECT_EQ(readerOf(reading, bmp)->size(), image.size());

    const QByteArray png = PngWriter::encode(image);
    EXPECT_TRUE(PngReading::decode(png.left(png.size() / 2)).isNull());
    EXPECT_TRUE(PngReading::decode("not a picture").isNull());
    EXPECT_TRUE(PngReading::decode({}).isNull());
}
