/*
 * Lists the X server's active RandR monitors with their names and their rectangles in root-window
 * coordinates. Each call opens its own connection to the default display and closes it before
 * returning. A failed connection, a missing RandR extension or a failed reply gives an empty list.
 */
#include "platform/x11/X11MonitorList.h"

#include <cstdlib>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace X11MonitorList {

namespace {

QString atomName(xcb_connection_t* connection, xcb_atom_t atom)
{
    xcb_get_atom_name_reply_t* reply
        = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
    // A failed lookup gives an empty name; the monitor is still listed.
    if (!reply)
        return {};
    const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

}  // namespace

std::vector<Monitor> read()
{
    std::vector<Monitor> monitors;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (connection && !xcb_connection_has_error(connection)) {
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
        if (screens.rem > 0 && randr && randr->present) {
            // The 1 asks for active monitors only.
            xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
                connection, xcb_randr_get_monitors(connection, screens.data->root, 1), nullptr);
            if (reply) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    monitors.push_back({atomName(connection, it.data->name),
                        QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
                }
                std::free(reply);
            }
        }
    }
    // xcb_connect returns an object even when connecting fails, so it is released here on the
    // error path too.
    if (connection)
        xcb_disconnect(connection);
    return monitors;
}

}  // namespace X11MonitorList
