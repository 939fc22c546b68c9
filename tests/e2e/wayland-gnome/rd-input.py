#!/usr/bin/python3
"""Keyboard and pointer input for a headless GNOME session through mutter's RemoteDesktop.

Reads commands from stdin, one a line, and after each writes "done N" (N counting from 1) to
stdout, so that the caller knows when mutter has taken it:
  move CONNECTOR X Y   pointer to (X, Y) in the logical coordinates of that monitor
  down | up            left button
  keydown KEY | keyup KEY | key KEY
KEY is a keysym name (Shift_L, Control_L, Super_L, Escape, c, s, …) or hex (0xff1b).
Absolute motion needs a screen-cast stream of each monitor: CONNECTORS on the command line
names the monitors (Meta-0 Meta-1). mutter drops the first key and the first motion of a
session, so the driver sends a throwaway Shift and motion before it answers "ready".
"""
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

KEYSYMS = {"Escape": 0xFF1B, "Return": 0xFF0D, "Control_L": 0xFFE3, "Shift_L": 0xFFE1,
           "Alt_L": 0xFFE9, "Super_L": 0xFFEB}


def keysym(name):
    if name.startswith("0x"):
        return int(name, 16)
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1:
        return ord(name)
    raise SystemExit(f"rd-input: unknown key {name}")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    mutter = "org.gnome.Mutter.RemoteDesktop"
    rd = dbus.Interface(bus.get_object(mutter, "/org/gnome/Mutter/RemoteDesktop"), mutter)
    session_path = rd.CreateSession()
    session_object = bus.get_object(mutter, session_path)
    session = dbus.Interface(session_object, mutter + ".Session")
    session_id = session_object.Get(mutter + ".Session", "SessionId",
                                    dbus_interface="org.freedesktop.DBus.Properties")
    cast_name = "org.gnome.Mutter.ScreenCast"
    cast = dbus.Interface(bus.get_object(cast_name, "/org/gnome/Mutter/ScreenCast"), cast_name)
    cast_session = dbus.Interface(
        bus.get_object(cast_name, cast.CreateSession({"remote-desktop-session-id": session_id})),
        cast_name + ".Session")
    streams, added = {}, set()
    for connector in sys.argv[1:]:
        path = cast_session.RecordMonitor(connector, {"cursor-mode": dbus.UInt32(1)})
        streams[connector] = path
        bus.add_signal_receiver(lambda _node, c=connector: added.add(c),
                                signal_name="PipeWireStreamAdded",
                                dbus_interface=cast_name + ".Stream", path=path)
    session.Start()
    loop = GLib.MainLoop()
    deadline = time.monotonic() + 60

    def check():
        if len(added) == len(streams) or time.monotonic() > deadline:
            loop.quit()
            return False
        return True
    GLib.timeout_add(20, check)
    loop.run()
    if len(added) != len(streams):
        raise SystemExit(f"rd-input: no screen-cast stream for {sorted(set(streams) - added)}")
    for pressed in (True, False):
        session.NotifyKeyboardKeysym(keysym("Shift_L"), pressed)
    # The first motion of a session is lost too.
    first = sys.argv[1] if len(sys.argv) > 1 else None
    if first:
        session.NotifyPointerMotionAbsolute(streams[first], 1.0, 1.0)
    print("ready", flush=True)
    count = 0
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        verb = words[0]
        if verb == "move":
            session.NotifyPointerMotionAbsolute(streams[words[1]], float(words[2]), float(words[3]))
        elif verb in ("down", "up"):
            session.NotifyPointerButton(0x110, verb == "down")
        elif verb in ("keydown", "keyup"):
            session.NotifyKeyboardKeysym(keysym(words[1]), verb == "keydown")
        elif verb == "key":
            session.NotifyKeyboardKeysym(keysym(words[1]), True)
            time.sleep(0.03)
            session.NotifyKeyboardKeysym(keysym(words[1]), False)
        else:
            raise SystemExit(f"rd-input: unknown command {line.strip()}")
        count += 1
        print(f"done {count}", flush=True)
    session.Stop()


if __name__ == "__main__":
    main()
