#pragma once

#include <optional>

#include <QMargins>
#include <QRect>
#include <QSize>

// Where the history browser opens: below the tray icon (above it when the panel is at the
// bottom of the screen), or in the middle of the screen when the tray reports no geometry. The
// window's whole frame, title bar included, stays inside the screen's available area.
namespace HistoryBrowserPlacement {

inline constexpr int kGapPoints = 4;

// The client geometry for a browser of client size `size` framed by `decoration`.
QRect frame(QSize size, std::optional<QRect> trayIcon, QRect availableScreen, QMargins decoration = {});

}  // namespace HistoryBrowserPlacement
