#include "platform/wayland/WaylandWindowSystem.h"

WaylandWindowSystem::Capabilities WaylandWindowSystem::capabilities() const
{
    Capabilities capabilities;
    capabilities.windowStyle = WindowLevelFlags::Style::wayland;
    capabilities.keepsOverlayWindows = true;
    // A new shared-memory buffer is the program's own until it is attached to the window.
    capabilities.populatesNewBuffersOnWorker = true;
    return capabilities;
}
