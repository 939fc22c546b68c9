#pragma once

#include <optional>

#include <QRect>
#include <QSize>

// Where the history browser opens: below the tray icon (above it when the panel is at the
// bottom of the screen), or in the middle of the screen when the tray reports no geometry.
namespace HistoryBrowserPlacement {

inline constexpr int kGapPoints = 4;

QRect frame(QSize size, std::optional<QRect> trayIcon, QRect availableScreen);

}  // namespace HistoryBrowserPlacement
