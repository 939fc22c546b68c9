#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "capture/overlay/DimmedLayerPreparation.h"

// The layer made on the worker is the snapshot under the dimming at its alpha, whole and
// opaque, handed out once.
TEST(DimmedLayerPreparationTest, PreparesTheSnapshotUnderItsDimmingOnce)
{
    for (const double alpha : {0.0, 0.16, 0.38, 1.0}) {
        SCOPED_TRACE(alpha);
        QImage snapshot(64, 40, QImage::Format_RGB32);
        snapshot.fill(kLeftColor);
        DimmedLayerPreparation preparation(snapshot, alpha);
        EXPECT_EQ(preparation.alpha(), alpha);
        const QImage layer = preparation.take();
        ASSERT_EQ(layer.size(), snapshot.size());
        EXPECT_FALSE(layer.hasAlphaChannel());
        for (const QPoint point : {QPoint(0, 0), QPoint(63, 39), QPoint(30, 20)}) {
            EXPECT_TRUE(near(layer.pixelColor(point), dimmed(kLeftColor, alpha)));
            EXPECT_EQ(layer.pixelColor(point).alpha(), 255);
        }
        EXPECT_TRUE(preparation.take().isNull());
    }
}

// A view dropped before it ever painted waits for its preparation instead of leaving it behind.
TEST(DimmedLayerPreparationTest, ADroppedPreparationEndsCleanly)
{
    QImage snapshot(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    snapshot.fill(kRightColor);
    for (int round = 0; round < 3; ++round) {
        {
            DimmedLayerPreparation preparation(snapshot, 0.38);
        }
        // The preparation's copy of the frame is gone with it: nothing of it runs on.
        EXPECT_TRUE(snapshot.isDetached());
    }
}

// A frame painted before the layer is ready (the snapshot, then the dimming over it) has the
// layer's pixels, on a device of the snapshot's size and on one of half its size in points at
// device pixel ratio 2, as a scale-2 output's backing store is.
TEST(DimmedLayerPreparationTest, PaintingDirectlyGivesTheLayersPixels)
{
    QImage snapshot(64, 40, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < snapshot.height(); ++y) {
        for (int x = 0; x < snapshot.width(); ++x)
            snapshot.setPixel(x, y, qRgb(x * 4, y * 6, (x * y) % 256));
    }
    for (const double alpha : {0.0, 0.16, 0.38, 1.0}) {
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << ", ratio " << ratio);
            const QImage layer = DimmedLayerPreparation::dimmed(snapshot, alpha);
            QImage painted(snapshot.size(), QImage::Format_RGB32);
            painted.setDevicePixelRatio(ratio);
            painted.fill(Qt::white);
            {
                QPainter painter(&painted);
                DimmedLayerPreparation::paint(
                    painter, QRectF(0, 0, snapshot.width() / ratio, snapshot.height() / ratio), snapshot, alpha);
            }
            int differing = 0;
            for (int y = 0; y < snapshot.height(); ++y) {
                for (int x = 0; x < snapshot.width(); ++x)
                    differing += painted.pixel(x, y) != layer.pixel(x, y);
            }
            EXPECT_EQ(differing, 0);
        }
    }
}
