// The picture a pin shows: a large one scaled smoothly on a worker to the size last asked for,
// a small one drawn as it is; and a large pin's window, drawn from that scaled copy.
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "pins/PinScaledImage.h"
#include "pins/PinWindow.h"

namespace {

// Stripes of one pixel, red and blue: a smooth scale blends them, a plain one picks one.
QImage stripes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < width; ++x) {
        const QColor colour = x % 2 ? QColor(220, 30, 30) : QColor(30, 30, 220);
        for (int y = 0; y < height; ++y)
            image.setPixelColor(x, y, colour);
    }
    return image;
}

}  // namespace

TEST(PinScaledImageTest, ALargePictureIsScaledOnAWorkerToTheLatestSizeAskedFor)
{
    const QImage source = stripes(2400, 1800);
    int ready = 0;
    PinScaledImage scaled(source, [&ready] { ++ready; });
    ASSERT_TRUE(scaled.scalesOnWorker());

    // The first size is being scaled when a second is asked for: the second wins.
    EXPECT_TRUE(scaled.scaledTo(QSize(600, 450)).isNull()) << "not made on the calling thread";
    EXPECT_TRUE(scaled.scaledTo(QSize(300, 200)).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready > 0; }, TestSupport::kPatientWaitMs));
    const QImage made = scaled.scaledTo(QSize(300, 200));
    ASSERT_EQ(made.size(), QSize(300, 200));
    EXPECT_EQ(made, source.scaled(QSize(300, 200), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    EXPECT_EQ(ready, 1) << "one repaint, for the size still wanted";

    // A size already made comes back at once.
    EXPECT_FALSE(scaled.scaledTo(QSize(300, 200)).isNull());
}

TEST(PinScaledImageTest, ASmallPictureIsNeverScaledOnAWorker)
{
    PinScaledImage scaled(stripes(300, 200), [] {});
    EXPECT_FALSE(scaled.scalesOnWorker());
    EXPECT_TRUE(scaled.scaledTo(QSize(150, 100)).isNull());
}

TEST(PinScaledImageTest, ALargePinShowsTheSmoothlyScaledPictureOnceItIsReady)
{
    const QImage source = stripes(2400, 1800);
    PinWindow pin(source, CaptureCore::Rect(100, 300, 240, 180));
    pin.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pin, TestSupport::kPatientWaitMs));
    const QSize shown = pin.size();
    const QImage expected =
        source.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    // Blended stripes, never a pure red or blue column, once the scaled copy is drawn.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage drawn = pin.grab().toImage().convertToFormat(QImage::Format_RGB32);
            return drawn.size() == shown
                && drawn.pixelColor(shown.width() / 2, shown.height() / 2)
                == expected.pixelColor(shown.width() / 2, shown.height() / 2);
        },
        TestSupport::kPatientWaitMs));
}
