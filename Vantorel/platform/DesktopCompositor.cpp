/*
 * Forwards the compositing question to the current window system backend, once qGuiApp exists.
 */
#include "platform/DesktopCompositor.h"

#include <QGuiApplication>

#include "platform/WindowSystemBackend.h"

namespace DesktopCompositor {

bool isActive()
{
    return qGuiApp && WindowSystemBackend::current().compositorActive();
}

}  // namespace DesktopCompositor
