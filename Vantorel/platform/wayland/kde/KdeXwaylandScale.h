#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

// KWin lays XWayland out in device pixels of its largest output scale when X clients are to
// scale themselves (kwinrc, group Xwayland, key Scale): with one output at scale 2 every X
// coordinate is doubled, on every output, and an X client drawing at one pixel per point shows
// its interface at half size. The program then scales its own interface by that factor
// (QT_SCALE_FACTOR, set before the application object exists). Where the X resources already
// say so (Xft.dpi, which Qt's X platform turns into the same factor), only the rest is added.
namespace KdeXwaylandScale {

// The interface factor for KWin's XWayland scale and the X resources' Xft.dpi (nothing when
// unset); nothing when no factor is needed (within 1 %).
std::optional<double> interfaceFactor(double xwaylandScale, std::optional<double> xftDpi);

// KWin's XWayland scale read from the text of kwinrc (1 when unset or unreadable).
double xwaylandScale(const QByteArray& kwinrc);
// Xft.dpi read from the text of the X resources (the root window's RESOURCE_MANAGER).
std::optional<double> xftDpi(const QByteArray& resources);

// Reads kwinrc from the configuration folder and the X resources with `readXResources` (the
// root window's, read from the X display), and sets QT_SCALE_FACTOR unless the user set it or
// QT_SCREEN_SCALE_FACTORS. Returns the log line, or an empty text when nothing was set. Call
// before the application object exists.
QString applyBeforeApplication(const std::function<QByteArray()>& readXResources);

}  // namespace KdeXwaylandScale
