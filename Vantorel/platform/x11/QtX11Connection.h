#pragma once

struct xcb_connection_t;

// Qt's own connection to the X server, which the X11 backends share.
namespace QtX11Connection {

// The connection; null without a QGuiApplication or on another platform (offscreen, Wayland).
xcb_connection_t* current();

}  // namespace QtX11Connection
