#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

// Draws a frozen screen with the overlay's black dimming laid over it, in one pass over the
// painted pixels: each pixel of the snapshot is read once, darkened as black at `alpha` laid
// over it darkens it (a painter's fill, the same arithmetic), and written once to the device.
// No dimmed copy of the screen is made or kept: at 3840 × 2160 such a copy is 33 MB whose fresh
// pages alone cost more than the pass.
class DimmedSnapshotPainter {
public:
    // Paints `snapshot` onto `target` (the painter's coordinates), dimmed at `alpha`, where the
    // painter may paint (its device's system clip, the part of a widget being repainted). Where
    // the device is an image that the snapshot's pixels fall on one to one, the pixels are
    // written straight into it; elsewhere the snapshot is drawn and the dimming filled over it,
    // which gives the same pixels.
    static void paint(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha);

private:
    static bool paintDirectly(QPainter& painter, const QRectF& target, const QImage& snapshot, double alpha);
};
