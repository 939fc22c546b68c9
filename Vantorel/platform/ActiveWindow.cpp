/*
 * Forwards both calls to the current window system backend and keeps no state itself.
 */
#include "platform/ActiveWindow.h"

#include "platform/WindowSystemBackend.h"

namespace ActiveWindow {

std::optional<Window> current()
{
    return WindowSystemBackend::current().activeWindow();
}

void activate(std::uint32_t id)
{
    WindowSystemBackend::current().activateWindow(id);
}

}  // namespace ActiveWindow
