#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include "OverlayTestSupport.h"
#include "capture/overlay/DimmedSnapshotPainter.h"

namespace {

QImage gradientSnapshot(QSize size)
{
    QImage snapshot(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            snapshot.setPixel(x, y, qRgb(x * 4 % 256, y * 6 % 256, (x * y) % 256));
    }
    return snapshot;
}

// What the overlay showed before it drew in one pass: the snapshot, then black at `alpha`
// filled over it.
void paintReference(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha)
{
    painter.drawImage(target, snapshot, QRectF(snapshot.rect()));
    painter.fillRect(target, QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
}

int differingPixels(const QImage& a, const QImage& b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    }
    return differing;
}

}  // namespace

// The one pass gives the pixels of the snapshot drawn and the dimming filled over it: on
// devices of either screen layout, at device pixel ratios 1 and 2 (a scale-2 output's backing
// store), with the snapshot placed away from the device's origin, and where the pass cannot
// write the device directly (a painter with a clip of its own).
TEST(DimmedSnapshotPainterTest, GivesTheSnapshotUnderItsDimming)
{
    const QImage snapshot = gradientSnapshot(QSize(64, 40));
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const double alpha : {0.0, 0.16, 0.38, 1.0}) {
            for (const int ratio : {1, 2}) {
                for (const bool clipped : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "format " << format << ", alpha " << alpha << ", ratio "
                                                    << ratio << (clipped ? ", clipped" : ""));
                    const QRectF target(QPointF(6.0 / ratio, 4.0 / ratio),
                        QSizeF(snapshot.width() / ratio, snapshot.height() / ratio));
                    QImage painted(snapshot.size() + QSize(10, 8), format);
                    painted.setDevicePixelRatio(ratio);
                    painted.fill(Qt::white);
                    QImage expected = painted.copy();
                    {
                        QPainter painter(&painted);
                        if (clipped)
                            painter.setClipRect(QRectF(QPointF(0, 0), QSizeF(painted.size()) / ratio));
                        DimmedSnapshotPainter::paint(painter, target, snapshot, alpha);
                    }
                    {
                        QPainter painter(&expected);
                        paintReference(painter, target, snapshot, alpha);
                    }
                    EXPECT_EQ(differingPixels(painted, expected), 0);
                    EXPECT_EQ(qAlpha(painted.pixel(10, 10)), 255);
                }
            }
        }
    }
}

// Only the part of the device being repainted (its system clip, as a widget's changed area) is
// written; the rest keeps what it showed.
TEST(DimmedSnapshotPainterTest, WritesOnlyWhereTheDeviceIsRepainted)
{
    const QImage snapshot = gradientSnapshot(QSize(80, 60));
    QImage painted(snapshot.size(), QImage::Format_RGB32);
    painted.fill(Qt::white);
    const QRegion repainted = QRegion(10, 10, 20, 15) + QRegion(50, 30, 12, 25);
    painted.paintEngine()->setSystemClip(repainted);
    {
        QPainter painter(&painted);
        DimmedSnapshotPainter::paint(painter, QRectF(painted.rect()), snapshot, 0.38);
    }
    painted.paintEngine()->setSystemClip(QRegion());
    QImage whole(snapshot.size(), QImage::Format_RGB32);
    {
        QPainter painter(&whole);
        paintReference(painter, QRectF(whole.rect()), snapshot, 0.38);
    }
    for (int y = 0; y < painted.height(); ++y) {
        for (int x = 0; x < painted.width(); ++x) {
            const QRgb expected = repainted.contains(QPoint(x, y)) ? whole.pixel(x, y) : qRgb(255, 255, 255);
            ASSERT_EQ(painted.pixel(x, y), expected) << x << ", " << y;
        }
    }
}
