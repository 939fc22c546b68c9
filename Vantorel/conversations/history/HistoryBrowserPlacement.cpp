/*
 * Computes the browser's client rectangle from the tray icon, the screen's available area and the
 * window decoration. Placement is done on the outer frame, and the decoration is taken off again
 * at the end.
 */
#include "conversations/history/HistoryBrowserPlacement.h"

#include "widgets/WindowPlacement.h"

namespace HistoryBrowserPlacement {

QRect frame(QSize size, std::optional<QRect> trayIcon, QRect availableScreen, QMargins decoration)
{
    if (!trayIcon || !trayIcon->isValid())
        return WindowPlacement::centred(size, decoration, availableScreen);
    QRect outer(QPoint(), size.grownBy(decoration));
    outer.moveLeft(trayIcon->center().x() - outer.width() / 2);
    // QRect::bottom() is the last row inside: with an icon bottom of 23 and a height of 500, the
    // panel covers rows 28 to 527, and 23 + 4 + 500 = 527.
    const bool roomBelow = trayIcon->bottom() + kGapPoints + outer.height() <= availableScreen.bottom();
    if (roomBelow)
        outer.moveTop(trayIcon->bottom() + 1 + kGapPoints);
    else
        outer.moveBottom(trayIcon->top() - 1 - kGapPoints);
    // Kept on the screen; a screen smaller than the panel shows its top-left corner.
    return WindowPlacement::keptInside(outer.marginsRemoved(decoration), decoration, availableScreen);
}

}  // namespace HistoryBrowserPlacement
