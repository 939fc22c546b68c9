#include "platform/ActiveWindow.h"

#include <cstdlib>
#include <cstring>

#include <QGuiApplication>

#include <xcb/xcb.h>

#include "platform/x11/QtX11Connection.h"

namespace {

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The first 32-bit value of a CARDINAL or WINDOW property.
std::optional<std::uint32_t> cardinalProperty(
    xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<std::uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

}  // namespace

namespace ActiveWindow {

std::optional<Window> current()
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection)
        return std::nullopt;
    const xcb_window_t root = rootWindow(connection);
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;
    const std::optional<std::uint32_t> active = cardinalProperty(
        connection, root, internAtom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == XCB_WINDOW_NONE)
        return std::nullopt;
    Window window;
    window.id = *active;
    if (const std::optional<std::uint32_t> pid = cardinalProperty(
            connection, *active, internAtom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL))
        window.processID = std::int64_t(*pid);
    return window;
}

void activate(std::uint32_t id)
{
    xcb_connection_t* connection = QtX11Connection::current();
    if (!connection || id == XCB_WINDOW_NONE)
        return;
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t activeWindow = internAtom(connection, "_NET_ACTIVE_WINDOW");
    if (root == XCB_WINDOW_NONE || activeWindow == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = activeWindow;
    message.data.data32[0] = 2;  // source: a pager, acting for the user
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

}  // namespace ActiveWindow
