#pragma once

#include "platform/DesktopSession.h"
#include "platform/WindowSystemBackend.h"

// The window system of an X client, on Qt's own X connection (QtX11Connection): in an X
// session, and as a client of XWayland on GNOME and KDE. The active window is the one the window
// manager announces (_NET_ACTIVE_WINDOW); an override-redirect window is given the input focus
// explicitly, and on GNOME again until mutter names it active (CompositorFocusConfirmation); a
// managed window is activated through the window manager, on KWin again until it is active; the
// keyboard layouts are read with xkbcommon from the server's keymap; a compositing manager owns
// _NET_WM_CM_S<screen>; backing stores are shared memory the server reads when told.
class X11WindowSystem : public WindowSystemBackend {
public:
    explicit X11WindowSystem(DesktopSession session);

    Capabilities capabilities() const override;
    std::optional<ActiveWindow::Window> activeWindow() override;
    void activateWindow(std::uint32_t id) override;
    void setOnAllDesktops(QWidget* window) override;
    void setSticky(QWidget* window) override;
    void activateManagedWindow(QWidget* window) override;
    void keepOffTaskbar(QWidget* window) override;
    void focusUnmanagedWindow(QWidget* window) override;
    QStringList keyTexts(std::uint16_t keyCode) override;
    bool compositorActive() override;
    std::function<void()> serverRoundTrip() override;

private:
    DesktopSession m_session;
};
