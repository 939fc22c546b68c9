/*
 * Computes where a pin goes on the current screens and how many device pixels its first picture
 * needs. The pixel size builds on the fitted frame, so both follow the same placement, and the
 * scaling then takes that size as given.
 */
#include "capture/display/PinPlacement.h"

#include <optional>
#include <vector>

#include <QGuiApplication>
#include <QScreen>

#include "capture-core/PinGeometry.h"
#include "platform/ScreenCoordinates.h"

namespace PinPlacement {

CaptureCore::Rect fittedFrame(const CaptureCore::Size& size, const CaptureCore::Point& centre)
{
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    std::vector<PinGeometry::Screen> screens;
    for (QScreen* screen : ScreenCoordinates::screens())
        screens.push_back({coordinates.frame(screen), coordinates.visibleFrame(screen)});
    std::optional<PinGeometry::Screen> mainScreen;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        mainScreen = PinGeometry::Screen {coordinates.frame(primary), coordinates.visibleFrame(primary)};
    return PinGeometry::fittedFrame(size, centre, screens, mainScreen);
}

QSize firstPicturePixels(const CaptureCore::Rect& frame)
{
    const CaptureCore::Rect standard = frame.standardized();
    const CaptureCore::Rect fitted = fittedFrame(standard.size, CaptureCore::Point {standard.midX(), standard.midY()});
    // Rounded to whole logical pixels before the ratio is applied: a width of 100.4 from x = 0
    // becomes 100, and at ratio 1.5 gives 150 pixels, not 151.
    const QRect window = ScreenCoordinates::current().toQt(fitted).toRect();
    QScreen* screen = QGuiApplication::screenAt(window.center());
    // The centre may lie in a gap between screens.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return (QSizeF(window.size()) * screen->devicePixelRatio()).toSize();
}

QImage scaledPicture(const QImage& source, QSize pixels)
{
    return source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace PinPlacement
