/*
 * Fetches one string property from the first screen's root window over a short-lived xcb
 * connection; a step that fails leaves the result empty.
 */
#include "platform/x11/X11RootResources.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace X11RootResources {

QByteArray read()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    QByteArray resources;
    if (connection && !xcb_connection_has_error(connection)) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem > 0) {
            // The length counts 32-bit units, so 1 << 20 asks for at most 4 MiB.
            xcb_get_property_reply_t* reply = xcb_get_property_reply(connection,
                xcb_get_property(
                    connection, 0, screens.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20),
                nullptr);
            if (reply) {
                resources = QByteArray(
                    static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
                std::free(reply);
            }
        }
    }
    // xcb_connect returns an object even when connecting failed, and that one must be released
    // too.
    if (connection)
        xcb_disconnect(connection);
    return resources;
}

}  // namespace X11RootResources
