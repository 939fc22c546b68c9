/*
 * Turns a session and plugin name into a style, and a style and level into Qt window flags, from
 * the arguments alone.
 */
#include "platform/WindowLevelFlags.h"

#include <QString>

#include "platform/WindowLevel.h"

namespace WindowLevelFlags {

Style styleFor(DesktopSession session, const QString& platformName)
{
    // The plugin is tested before the desktop, so KDE or GNOME on the wayland plugin still gets
    // the wayland style.
    if (platformName == QLatin1String("wayland"))
        return Style::wayland;
    if (session == DesktopSession::kde && platformName == QLatin1String("xcb"))
        return Style::kde;
    if (session == DesktopSession::gnome && platformName == QLatin1String("xcb"))
        return Style::gnome;
    return Style::x11;
}

bool managesOverlays(Style style)
{
    return style == Style::kde;
}

Qt::WindowFlags flags(Qt::WindowFlags current, int level, Style style)
{
    Qt::WindowFlags result = current;
    // Drops what an earlier level set: a window going from 26 to 3 must lose the bypass hint.
    result &= ~(Qt::X11BypassWindowManagerHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    result |= Qt::FramelessWindowHint;
    if (level < WindowLevel::kFloating)
        return result;
    const bool captureLevel = level >= WindowLevel::kCaptureOverlay;
    switch (style) {
    case Style::x11:
    case Style::gnome:
        break;
    case Style::kde:
        // Levels 3 and 26 return here as managed windows; 27 breaks out to the override-redirect
        // flags below.
        if (!captureLevel || (level == WindowLevel::kCaptureOverlay && managesOverlays(style)))
            return (result & ~Qt::WindowType_Mask) | Qt::Window | Qt::WindowStaysOnTopHint;
        break;
    case Style::wayland:
        // The window-type bits are replaced whole (Tool, ToolTip and Popup share them).
        result &= ~Qt::WindowType_Mask;
        // Level 27 becomes a ToolTip, while 26 and 3 stay plain windows.
        if (level > WindowLevel::kCaptureOverlay)
            return result | Qt::ToolTip;
        return result | Qt::Window;
    }
    if (captureLevel)
        return result | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint | Qt::Tool;
    return result | Qt::Tool | Qt::WindowStaysOnTopHint;
}

}  // namespace WindowLevelFlags
