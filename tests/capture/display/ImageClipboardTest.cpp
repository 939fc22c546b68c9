#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>

#include <gtest/gtest.h>

#include "capture-core/SnapshotError.h"
#include "capture/display/DisplayCapture.h"
#include "capture/display/ImageClipboardItem.h"
#include "platform/CaptureImageBridge.h"

namespace {

// A picture with distinct colours in each quarter and a half-transparent stripe, so that a
// decoder that swaps channels, flips rows or drops alpha is caught.
QImage pattern()
{
    QImage image(97, 61, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 48, 30, QColor(255, 0, 0));
    painter.fillRect(48, 0, 49, 30, QColor(0, 255, 0));
    painter.fillRect(0, 30, 48, 31, QColor(0, 0, 255));
    painter.fillRect(48, 30, 49, 31, QColor(250, 200, 20));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(10, 50, 80, 4, QColor(30, 60, 90, 128));
    painter.end();
    return image;
}

QImage decode(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

TEST(ImageClipboardTest, WritesOneItemWithPngAndTiffOfTheSamePixels)
{
    const QImage source = pattern();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("earlier text"));

    writeImage(CaptureImageBridge::toCaptureImage(source), clipboard);

    const QMimeData* item = clipboard->mimeData();
    ASSERT_NE(item, nullptr);
    QStringList formats = item->formats();
    formats.sort();
    // Exactly the two image types: the earlier text is gone.
    EXPECT_EQ(formats, QStringList({QStringLiteral("image/png"), QStringLiteral("image/tiff")}));
    EXPECT_EQ(decode(item->data(QStringLiteral("image/png")), "png"), source);
    EXPECT_EQ(decode(item->data(QStringLiteral("image/tiff")), "tiff"), source);
}

TEST(ImageClipboardTest, PngDataRoundTrips)
{
    const QImage source = pattern();
    const QByteArray png = pngData(CaptureImageBridge::toCaptureImage(source));
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(decode(png, "png"), source);
}

TEST(ImageClipboardTest, AnImageThatCannotBeEncodedIsAnAllocationFailureAndLeavesTheClipboardAlone)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("kept"));
    const CaptureCore::Image nothing;
    EXPECT_THROW(pngData(nothing), CaptureCore::SnapshotError);
    try {
        writeImage(nothing, clipboard);
        FAIL() << "a null image was written";
    } catch (const CaptureCore::SnapshotError& error) {
        EXPECT_EQ(error, CaptureCore::SnapshotError::allocation());
    }
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
}

TEST(ImageClipboardTest, NoClipboardIsThePasteboardError)
{
    try {
        writeImage(CaptureImageBridge::toCaptureImage(pattern()), nullptr);
        FAIL() << "writing without a clipboard succeeded";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Vantorel"));
        EXPECT_EQ(error.code(), 3);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

// Copying encodes nothing but the PNG in the background: each type is produced when asked for,
// from the same pixels, and a type the item does not offer gives nothing.
TEST(ImageClipboardTest, EachTypeIsEncodedOnlyWhenAskedFor)
{
    const QImage source = pattern();
    QClipboard* clipboard = QGuiApplication::clipboard();
    writeImage(CaptureImageBridge::toCaptureImage(source), clipboard);
    const auto* item = dynamic_cast<const ImageClipboardItem*>(clipboard->mimeData());
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->hasStartedTiff());

    struct Case {
        QString type;
        const char* format;
        bool tiffStartedAfter;
    };
    const Case cases[] = {
        {QStringLiteral("image/png"), "png", false},
        {QStringLiteral("image/tiff"), "tiff", true},
        // Asked again: the encoding made once is handed out again.
        {QStringLiteral("image/tiff"), "tiff", true},
        {QStringLiteral("image/png"), "png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_TRUE(item->hasFormat(c.type));
        EXPECT_EQ(decode(item->data(c.type), c.format), source);
        EXPECT_EQ(item->hasStartedTiff(), c.tiffStartedAfter);
    }
    EXPECT_FALSE(item->hasFormat(QStringLiteral("image/jpeg")));
    EXPECT_TRUE(item->data(QStringLiteral("image/jpeg")).isEmpty());
    EXPECT_TRUE(item->data(QStringLiteral("text/plain")).isEmpty());
}

// The clipboard may hold a copy all day: once its PNG is encoded the item shares none of the
// picture's pixels any more, whether it encoded the PNG itself or was handed it, and the TIFF
// asked for later still shows every pixel.
TEST(ImageClipboardTest, AnItemKeepsOnlyTheEncodedPicture)
{
    const QImage source = pattern();
    {
        QImage picture = source.copy();
        ImageClipboardItem item(picture);
        EXPECT_EQ(decode(item.data(QStringLiteral("image/png")), "png"), source);
        EXPECT_TRUE(picture.isDetached());
        EXPECT_EQ(decode(item.data(QStringLiteral("image/tiff")), "tiff"), source);
    }
    {
        const QByteArray png = ImageEncoding::encodeNow(source, "png", -1);
        ImageClipboardItem item(png);
        EXPECT_EQ(item.data(QStringLiteral("image/png")), png);
        EXPECT_EQ(decode(item.data(QStringLiteral("image/tiff")), "tiff"), source);
    }
    {
        // An opaque picture: the TIFF made from the PNG is opaque too.
        QImage opaque(40, 30, QImage::Format_RGB32);
        opaque.fill(QColor(12, 34, 56));
        ImageClipboardItem item(opaque);
        EXPECT_EQ(decode(item.data(QStringLiteral("image/tiff")), "tiff"),
            opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

// An item dropped while its encoding runs waits for it rather than leaving a thread behind.
TEST(ImageClipboardTest, AnItemReplacedWhileEncodingEndsCleanly)
{
    for (int round = 0; round < 3; ++round) {
        ImageClipboardItem item(pattern().scaled(1200, 800));
        EXPECT_TRUE(item.hasFormat(QStringLiteral("image/png")));
    }
}
