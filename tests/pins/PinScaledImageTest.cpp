// The picture a pin shows: a large one scaled smoothly on a worker to the size last asked for,
// a small one drawn as it is; and a large pin's window, drawn from that scaled copy.
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/display/PinPlacement.h"
#include "pins/PinScaledImage.h"
#include "pins/PinView.h"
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

TEST(PinScaledImageTest, APreparedPictureIsServedAtOnceForItsOwnSizeOnly)
{
    const QImage source = stripes(2400, 1800);
    const QImage prepared = PinPlacement::scaledPicture(source, QSize(600, 450));
    int ready = 0;
    PinScaledImage scaled(source, prepared, [&ready] { ++ready; });

    EXPECT_EQ(scaled.scaledTo(QSize(600, 450)), prepared) << "the first frame needs no worker";
    EXPECT_TRUE(scaled.scaledTo(QSize(300, 200)).isNull()) << "another size is still made on a worker";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready > 0; }, TestSupport::kPatientWaitMs));
    EXPECT_EQ(scaled.scaledTo(QSize(300, 200)).size(), QSize(300, 200));
}

TEST(PinScaledImageTest, APinShowsItsPictureAtTheSizeTheCapturePreparedItFor)
{
    // The capture's pipeline scales a large pin's first picture to firstPicturePixels before
    // the window exists: that size must be the one the window then draws at, wherever the
    // selection lies (fitted onto the 1000 × 800 screen, pushed inside it, fractional points).
    struct Case {
        const char* name;
        CaptureCore::Rect frame;
    };
    const Case cases[] = {
        {"inside the screen", CaptureCore::Rect(100, 300, 240, 180)},
        {"fractional points", CaptureCore::Rect(100.4, 299.6, 333.3, 177.7)},
        {"larger than the screen", CaptureCore::Rect(-50, -40, 3000, 2000)},
        {"across the edge", CaptureCore::Rect(900, 700, 400, 300)},
    };
    const QImage source = stripes(2400, 1800);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize predicted = PinPlacement::firstPicturePixels(c.frame);
        PinWindow pin(source, c.frame, PinPlacement::scaledPicture(source, predicted));
        pin.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pin, TestSupport::kPatientWaitMs));
        EXPECT_EQ((QSizeF(pin.view()->size()) * pin.view()->devicePixelRatioF()).toSize(), predicted);
    }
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
