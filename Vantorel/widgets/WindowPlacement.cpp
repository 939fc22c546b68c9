#include "widgets/WindowPlacement.h"

#include <algorithm>

#include <QWidget>

namespace WindowPlacement {

QRect centred(QSize size, const QMargins& decoration, const QRect& available)
{
    QRect frame(QPoint(), size.grownBy(decoration));
    frame.moveCenter(available.center());
    return keptInside(frame.marginsRemoved(decoration), decoration, available);
}

QRect keptInside(const QRect& client, const QMargins& decoration, const QRect& available)
{
    QRect frame = client.marginsAdded(decoration);
    // The far edges first, so that a frame larger than the area ends with its near edges inside.
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() - frame.width() + 1)));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() - frame.height() + 1)));
    return frame.marginsRemoved(decoration);
}

QMargins decoration(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins real(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
        frame.bottom() - client.bottom());
    if (!real.isNull())
        return real;
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags.testFlag(Qt::FramelessWindowHint) || flags.testFlag(Qt::X11BypassWindowManagerHint))
        return {};
    // Not framed yet: the window manager tells its frame once the window is on screen.
    return kAssumedDecoration;
}

}  // namespace WindowPlacement
