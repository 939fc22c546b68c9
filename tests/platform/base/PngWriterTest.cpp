// PNG encoding with libpng: every picture format comes back as it went in, with its alpha
// channel when it has one, as Qt's own writer would have written it, and no image-format
// plugin is loaded on the way.
#include "platform/PngWriter.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

QImage pattern(QImage::Format format, int width = 37, int height = 23)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 11 % 256, (x * y) % 256, 128 + (x + y) % 128));
    return image.convertToFormat(format);
}

QByteArray qtPng(const QImage& image, int compression)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(compression);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

}  // namespace

TEST(PngWriterTest, EveryFormatComesBackWithItsPixelsAndAlpha)
{
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32,
        QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888, QImage::Format_RGBX8888,
        QImage::Format_RGBA8888, QImage::Format_Grayscale8, QImage::Format_RGB16, QImage::Format_Indexed8,
        QImage::Format_RGBA64};
    for (const QImage::Format format : formats) {
        const QImage image = pattern(format);
        SCOPED_TRACE(int(format));
        const QByteArray png = PngWriter::encode(image);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage read = QImage::fromData(png, "PNG");
        ASSERT_EQ(read.size(), image.size());
        EXPECT_EQ(read.hasAlphaChannel(), image.hasAlphaChannel());
        const QImage::Format compared = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        EXPECT_TRUE(read.convertToFormat(compared) == image.convertToFormat(compared)) << "other pixels came back";
    }
}

// The same bytes as Qt's writer, compression setting and resolution included: what a paste or
// a saved file holds does not change.
TEST(PngWriterTest, WritesWhatQtsWriterWrites)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        QImage image = pattern(format, 301, 97);
        image.setDotsPerMeterX(7559);
        image.setDotsPerMeterY(3780);
        for (const int compression : {-1, 0, 50, 100}) {
            SCOPED_TRACE(testing::Message() << int(format) << " compression " << compression);
            EXPECT_EQ(PngWriter::encode(image, compression), qtPng(image, compression));
        }
    }
}

TEST(PngWriterTest, ANullPictureHasNoBytes)
{
    EXPECT_TRUE(PngWriter::encode(QImage()).isEmpty());
}

TEST(PngWriterTest, LoadsNoImageFormatPlugin)
{
    ASSERT_FALSE(TestSupport::mapsImageFormatPlugins());
    EXPECT_FALSE(PngWriter::encode(pattern(QImage::Format_RGB32)).isEmpty());
    EXPECT_FALSE(TestSupport::mapsImageFormatPlugins());
    // What the check is for: Qt's writer loads them all for a PNG.
    qtPng(pattern(QImage::Format_RGB32), -1);
    EXPECT_TRUE(TestSupport::mapsImageFormatPlugins());
}
