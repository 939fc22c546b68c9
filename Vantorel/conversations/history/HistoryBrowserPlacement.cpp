#include "conversations/history/HistoryBrowserPlacement.h"

#include <algorithm>

namespace HistoryBrowserPlacement {

QRect frame(QSize size, std::optional<QRect> trayIcon, QRect availableScreen)
{
    QRect result(QPoint(), size);
    if (!trayIcon || !trayIcon->isValid()) {
        result.moveCenter(availableScreen.center());
    } else {
        result.moveLeft(trayIcon->center().x() - size.width() / 2);
        const bool roomBelow = trayIcon->bottom() + kGapPoints + size.height() <= availableScreen.bottom();
        if (roomBelow)
            result.moveTop(trayIcon->bottom() + 1 + kGapPoints);
        else
            result.moveBottom(trayIcon->top() - 1 - kGapPoints);
    }
    // Kept on the screen; a screen smaller than the panel shows its top-left corner.
    result.moveLeft(
        std::max(availableScreen.left(), std::min(result.left(), availableScreen.right() + 1 - size.width())));
    result.moveTop(
        std::max(availableScreen.top(), std::min(result.top(), availableScreen.bottom() + 1 - size.height())));
    return result;
}

}  // namespace HistoryBrowserPlacement
