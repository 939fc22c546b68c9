#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include "capture-core/Geometry.h"

class QScreen;

// The one conversion between Qt's global coordinates (logical pixels, y growing downward,
// origin at the primary screen's top-left) and the model's global screen points (y growing
// upward, origin at the primary screen's bottom-left). With P the primary screen's bottom in Qt
// coordinates, a rectangle at y_down with height h lies at y_up = P − (y_down + h); a point at
// y_down lies at y_up = P − y_down. x is the same in both.
//
// The conversion itself is a value built from the primary screen's geometry, so it can be used
// and tested without screens; `current()` and the static functions read the live screens.
class ScreenCoordinates {
public:
    // `primaryScreenGeometry`: the primary screen's geometry in Qt coordinates.
    explicit ScreenCoordinates(const QRectF& primaryScreenGeometry);

    // The conversion for the screens as they are now (no screen: the identity on x, P = 0).
    static ScreenCoordinates current();

    // P: the primary screen's bottom edge in Qt coordinates (its y plus its height).
    double primaryBottom() const { return m_primaryBottom; }

    CaptureCore::Point toModel(const QPointF& point) const;
    // A rectangle with a negative size is normalised first.
    CaptureCore::Rect toModel(const QRectF& rect) const;
    QPointF toQt(const CaptureCore::Point& point) const;
    // The model rectangle is standardised first; the null rectangle maps to an empty QRectF.
    QRectF toQt(const CaptureCore::Rect& rect) const;

    // A screen's frame (geometry) and visible frame (available geometry, without panels and
    // docks) in model points.
    CaptureCore::Rect frame(const QScreen* screen) const;
    CaptureCore::Rect visibleFrame(const QScreen* screen) const;

    // The screens in the platform's order: the primary screen first, as QGuiApplication lists them.
    static QList<QScreen*> screens();

private:
    double m_primaryBottom = 0;
};
