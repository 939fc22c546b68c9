#include <optional>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "capture-core/SnapshotComposer.h"
#include "platform/CaptureImageBridge.h"

using CaptureCore::DisplaySnapshot;
using CaptureCore::Image;
using CaptureCore::Rect;
using CaptureCore::SnapshotComposer;

namespace {

QImage paintedImage(QImage::Format format)
{
    QImage image(6, 4, format);
    image.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 40, y * 60, 200, format == QImage::Format_RGB32 ? 255 : 128));
    return image;
}

void expectSamePixels(const Image& image, const QImage& expected)
{
    const QImage reference = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(image.width(), reference.width());
    ASSERT_EQ(image.height(), reference.height());
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
}

}  // namespace

TEST(CaptureImageBridgeTest, SharesQImagePixelsWhenTheLayoutAgrees)
{
    struct Case {
        QImage::Format format;
        bool shared;
    };
    const Case cases[] = {
        {QImage::Format_ARGB32_Premultiplied, true},
        {QImage::Format_RGB32, true},
        {QImage::Format_ARGB32, false},
        {QImage::Format_RGB888, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QImage painted = paintedImage(c.format);
        Image image;
        {
            QImage source = painted;
            image = CaptureImageBridge::toCaptureImage(source);
            EXPECT_EQ(image.constBits() == source.constBits(), c.shared);
            // Painting into the caller's QImage afterwards does not reach the shared pixels.
            source.fill(Qt::black);
        }
        // The QImage is gone; the capture image still holds its pixels.
        expectSamePixels(image, painted);
    }
    EXPECT_TRUE(CaptureImageBridge::toCaptureImage(QImage()).isNull());
}

TEST(CaptureImageBridgeTest, WrapsComposedImagesAsReadOnlyQImages)
{
    const QImage painted = paintedImage(QImage::Format_ARGB32_Premultiplied);
    QImage wrapped;
    Image composed;
    {
        // A composed image, made from a snapshot built out of a QImage.
        const std::vector<DisplaySnapshot> snapshots = {
            DisplaySnapshot(CaptureImageBridge::toCaptureImage(painted), Rect(0, 0, 6, 4), 1)};
        composed = SnapshotComposer::compose(Rect(1, 1, 4, 2), snapshots).image;
        wrapped = CaptureImageBridge::toQImage(composed);
        EXPECT_EQ(wrapped.constBits(), composed.constBits());
        EXPECT_EQ(wrapped.format(), QImage::Format_ARGB32_Premultiplied);
    }
    const QImage expected = painted.copy(1, 1, 4, 2);
    EXPECT_EQ(wrapped, expected);

    // Drawing on the QImage gives it its own pixels and leaves the capture image alone.
    const std::uint32_t before = composed.pixel(0, 0);
    {
        QPainter painter(&wrapped);
        painter.fillRect(wrapped.rect(), Qt::white);
    }
    EXPECT_NE(wrapped.constBits(), composed.constBits());
    EXPECT_EQ(composed.pixel(0, 0), before);

    // The QImage alone keeps the pixels alive once the capture image is gone.
    QImage survivor = CaptureImageBridge::toQImage(composed);
    composed = Image();
    EXPECT_EQ(survivor, expected);
    EXPECT_TRUE(CaptureImageBridge::toQImage(Image()).isNull());
}
