#pragma once

#include <QPalette>

// The program's one look. Its windows are dark, and so is everything Qt draws for it that no
// window of ours paints itself: the save dialog, message boxes, menus, drop-down lists and
// scroll bars take the application's style and palette, which `applyToApplication` sets once,
// right after the application object exists.
namespace InterfaceAppearance {

// The dark palette every window starts from.
QPalette palette();
// Fusion (the one style that follows a palette everywhere) with `palette()`, application-wide.
void applyToApplication();

}  // namespace InterfaceAppearance
