#pragma once

#include <cstdint>
#include <optional>

// The desktop's active window, as the window system tells it (WindowSystemBackend; on X the
// window manager's _NET_ACTIVE_WINDOW): what a capture notes when it starts, so that the window
// that was in front can be given the focus back when the capture ends.
namespace ActiveWindow {

struct Window {
    std::uint32_t id = 0;
    // The owning process (_NET_WM_PID), when the window says.
    std::optional<std::int64_t> processID;
};

// The active window, or none: a window system that does not say (Wayland, offscreen), no window
// manager that announces one, or no active window.
std::optional<Window> current();

// Asks the window manager to activate the window (a pager's request, so that focus-stealing
// prevention lets it through). Nothing where the window system lets no client do that.
void activate(std::uint32_t id);

}  // namespace ActiveWindow
