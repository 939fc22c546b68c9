#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where a titled window goes on its screen: its whole outer frame (the client area and the
// window manager's title bar and borders around it) inside the screen's available area, the
// part no panel or tray strip covers, so that the title bar and its close button can always be
// reached. Rectangles are Qt's global logical pixels; results are client-area geometries, as
// QWidget::setGeometry takes them.
namespace WindowPlacement {

// The room a window manager's decoration is assumed to take before a window is first shown,
// when its real frame is not known yet: a title bar above the client area.
inline constexpr QMargins kAssumedDecoration {0, 40, 0, 0};

// A window of client size `size` whose outer frame is centred in `available`.
QRect centred(QSize size, const QMargins& decoration, const QRect& available);
// `client` moved as little as possible so that its outer frame lies inside `available`; a frame
// larger than the area keeps its top-left corner, with the title bar, inside.
QRect keptInside(const QRect& client, const QMargins& decoration, const QRect& available);

// The decoration around `window`: its real frame margins once the window manager framed it,
// else `kAssumedDecoration` for a titled window, and none for a frameless one.
QMargins decoration(const QWidget* window);

}  // namespace WindowPlacement
