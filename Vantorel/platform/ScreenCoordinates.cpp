/*
 * Converts points and rectangles between Qt's downward y axis and the model's upward one by
 * mirroring them at the primary screen's bottom edge. That edge is read once, when the value is
 * built, so a conversion kept across a change of screens goes on using the old edge.
 */
#include "platform/ScreenCoordinates.h"

#include <QGuiApplication>
#include <QScreen>

ScreenCoordinates::ScreenCoordinates(const QRectF& primaryScreenGeometry)
    : m_primaryBottom(primaryScreenGeometry.y() + primaryScreenGeometry.height())
{ }

ScreenCoordinates ScreenCoordinates::current()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return ScreenCoordinates(primary ? QRectF(primary->geometry()) : QRectF());
}

CaptureCore::Point ScreenCoordinates::toModel(const QPointF& point) const
{
    return {point.x(), m_primaryBottom - point.y()};
}

CaptureCore::Rect ScreenCoordinates::toModel(const QRectF& rect) const
{
    const QRectF r = rect.normalized();
    // A rectangle's model origin is its lower edge: with a primary bottom of 1080, y 100 and
    // height 200 give 1080 − 300 = 780.
    return {r.x(), m_primaryBottom - (r.y() + r.height()), r.width(), r.height()};
}

QPointF ScreenCoordinates::toQt(const CaptureCore::Point& point) const
{
    return {point.x, m_primaryBottom - point.y};
}

QRectF ScreenCoordinates::toQt(const CaptureCore::Rect& rect) const
{
    if (rect.isNull())
        return {};
    const CaptureCore::Rect r = rect.standardized();
    // The same mirroring leads back: 1080 − (780 + 200) = 100.
    return {r.origin.x, m_primaryBottom - (r.origin.y + r.size.height), r.size.width, r.size.height};
}

CaptureCore::Rect ScreenCoordinates::frame(const QScreen* screen) const
{
    return screen ? toModel(QRectF(screen->geometry())) : CaptureCore::Rect();
}

CaptureCore::Rect ScreenCoordinates::visibleFrame(const QScreen* screen) const
{
    return screen ? toModel(QRectF(screen->availableGeometry())) : CaptureCore::Rect();
}

QList<QScreen*> ScreenCoordinates::screens()
{
    // QGuiApplication keeps the primary screen first.
    return QGuiApplication::screens();
}
