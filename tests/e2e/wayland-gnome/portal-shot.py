#!/usr/bin/python3
"""portal-shot.py OUT.png: the desktop portal's picture of the whole layout, taken without a
dialog (the permission is stored), copied to OUT.png; the portal's own file is removed."""
import os
import shutil
import sys
import urllib.parse

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main(out):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    token = "e2e%d" % os.getpid()
    sender = bus.get_unique_name()[1:].replace(".", "_")
    path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
    loop = GLib.MainLoop()
    answer = {}

    def on_response(code, results):
        answer["code"], answer["results"] = int(code), results
        loop.quit()

    bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", path=path)
    dbus.Interface(portal, "org.freedesktop.portal.Screenshot").Screenshot(
        "", {"handle_token": token, "interactive": False})
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    if answer.get("code") != 0:
        sys.exit("portal-shot: the portal answered %r" % answer.get("code"))
    taken = urllib.parse.unquote(urllib.parse.urlparse(str(answer["results"]["uri"])).path)
    shutil.copyfile(taken, out)
    os.remove(taken)


main(sys.argv[1])
