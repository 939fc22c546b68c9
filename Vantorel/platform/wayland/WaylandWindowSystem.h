#pragma once

#include "platform/WindowSystemBackend.h"

// The window system of a native Wayland client (on wlroots compositors, or wherever there is no
// X display): the compositor stacks, focuses and composites every window, keeps no active
// window a client may read or set, and swaps buffers of its own at each frame. Overlays are
// full-screen windows on their outputs, the panels above them popups (WindowLevelFlags), and
// overlays are kept from one capture to the next.
class WaylandWindowSystem : public WindowSystemBackend {
public:
    Capabilities capabilities() const override;
    std::optional<ActiveWindow::Window> activeWindow() override { return std::nullopt; }
    void activateWindow(std::uint32_t) override { }
    void setOnAllDesktops(QWidget*) override { }
    void setSticky(QWidget*) override { }
    void activateManagedWindow(QWidget*) override { }
    void keepOffTaskbar(QWidget*) override { }
    void focusUnmanagedWindow(QWidget*) override { }
    QStringList keyTexts(std::uint16_t) override { return {}; }
    bool compositorActive() override { return true; }
    std::function<void()> serverRoundTrip() override { return {}; }
};
