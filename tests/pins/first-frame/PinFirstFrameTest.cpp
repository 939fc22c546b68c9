// A large pin's first frame, written into its backing store by a worker before the window
// shows: the first paint keeps it only while the buffer is still the one written, and either
// way the window holds the same pixels. Offscreen, on one 2400 × 1800 screen, where a pin is
// large enough for a worker (more than two million device pixels).
#include <QBackingStore>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capture/display/PinPlacement.h"
#include "pins/PinView.h"
#include "pins/PinWindow.h"

namespace {

// Bands of colour a few pixels wide, opaque, with a gradient across: any pixel out of place,
// missing or drawn from another picture differs.
QImage bands(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x / 3) % 2 ? 230 : 20, (y * 255) / height, (x * 255) / width);
    }
    return image;
}

QImage backingStorePixels(PinWindow& pin)
{
    return static_cast<QImage*>(pin.backingStore()->paintDevice())->copy();
}

// The pixels of `image` inside its edges, where the pin's border is not drawn.
QImage inside(const QImage& image)
{
    constexpr int kBorderPixels = 4;
    return image.copy(image.rect().adjusted(kBorderPixels, kBorderPixels, -kBorderPixels, -kBorderPixels))
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TEST(PinFirstFrameTest, TheFirstPaintKeepsTheFrameWrittenOnlyWhileItsBufferIsTheSame)
{
    struct Case {
        const char* name;
        // Done once the frame is written, before the window shows.
        void (*change)(PinWindow&);
        bool kept;
    };
    const Case cases[] = {
        {"the buffer written", [](PinWindow&) {}, true},
        {"the buffer made again at the same size",
            [](PinWindow& pin) {
                const QSize size = pin.size();
                pin.backingStore()->resize(size + QSize(1, 0));
                pin.backingStore()->resize(size);
            },
            false},
    };
    const CaptureCore::Rect frame(200, 200, 2000, 1400);
    const QImage source = bands(2000, 1400);
    const QImage firstPicture = PinPlacement::scaledPicture(source, PinPlacement::firstPicturePixels(frame));
    QImage reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PinWindow pin(source, frame, firstPicture);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pin.isPreparingFirstFrame(); }, TestSupport::kPatientWaitMs));
        c.change(pin);
        pin.orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pin, TestSupport::kPatientWaitMs));
        const QImage expected = inside(firstPicture);
        ASSERT_TRUE(QTest::qWaitFor([&] { return inside(backingStorePixels(pin)) == expected; }, 5000))
            << "the window shows the picture";
        EXPECT_EQ(pin.view()->paintedPreparedFrame(), c.kept);
        // Border and all, the window is the same whichever way its first frame came.
        const QImage shown = backingStorePixels(pin);
        if (reference.isNull())
            reference = shown;
        else
            EXPECT_EQ(shown, reference);
    }
}

TEST(PinFirstFrameTest, APinResizedBeforeItShowsDrawsItsPictureAtTheNewSize)
{
    const CaptureCore::Rect frame(200, 200, 2000, 1400);
    const QImage source = bands(2000, 1400);
    PinWindow pin(source, frame, PinPlacement::scaledPicture(source, PinPlacement::firstPicturePixels(frame)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pin.isPreparingFirstFrame(); }, TestSupport::kPatientWaitMs));
    pin.zoom(0.9);
    pin.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pin, TestSupport::kPatientWaitMs));
    const QImage expected = inside(PinPlacement::scaledPicture(source, pin.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inside(backingStorePixels(pin)) == expected; }, TestSupport::kPatientWaitMs))
        << "the smooth picture at the new size";
    EXPECT_FALSE(pin.view()->paintedPreparedFrame());
}
