#!/usr/bin/env python3
"""A stand-in for KDE's global shortcut service (org.kde.kglobalaccel) on a private bus.

Keys are Qt key combinations; a key held by another shortcut is not given (setShortcut
answers without it). The test steers it through dev.vantorel.test.Stub on /stub: Take gives a
key to another program's shortcut, Press emits a component's globalShortcutPressed, Keys and
Active read a shortcut's state back."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
shortcuts = {}  # (component, action) -> list of keys
active = {}


def holder(key):
    for name, keys in shortcuts.items():
        if key in keys:
            return name
    return None


class Component(dbus.service.Object):
    def __init__(self, name):
        super().__init__(bus, '/component/' + name)
        self.name = name

    @dbus.service.signal('org.kde.kglobalaccel.Component', signature='ssx')
    def globalShortcutPressed(self, component, action, timestamp):
        pass


components = {}


class Service(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, '/kglobalaccel')

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='as', out_signature='')
    def doRegister(self, action_id):
        key = (str(action_id[0]), str(action_id[1]))
        shortcuts.setdefault(key, [])
        if key[0] not in components:
            components[key[0]] = Component(key[0])

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='asaiu', out_signature='ai')
    def setShortcut(self, action_id, keys, flags):
        name = (str(action_id[0]), str(action_id[1]))
        if name not in shortcuts:
            return dbus.Array([], signature='i')
        given = [int(k) for k in keys if holder(int(k)) in (None, name)]
        shortcuts[name] = given
        active[name] = True
        return dbus.Array(given, signature='i')

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='as', out_signature='')
    def setInactive(self, action_id):
        active[(str(action_id[0]), str(action_id[1]))] = False

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='i', out_signature='as')
    def action(self, key):
        name = holder(int(key))
        return dbus.Array(list(name) if name else [], signature='s')

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='s', out_signature='o')
    def getComponent(self, name):
        return dbus.ObjectPath('/component/' + name)


class Stub(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, '/stub')

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='ssi', out_signature='')
    def Take(self, component, action, key):
        shortcuts[(component, action)] = [int(key)]

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='ss', out_signature='')
    def Press(self, component, action):
        components[component].globalShortcutPressed(component, action, 1)

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='ss', out_signature='ai')
    def Keys(self, component, action):
        return dbus.Array(shortcuts.get((component, action), []), signature='i')

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='ss', out_signature='b')
    def Active(self, component, action):
        return bool(active.get((component, action), False))


service = Service()
stub = Stub()
name = dbus.service.BusName('org.kde.kglobalaccel', bus)
GLib.MainLoop().run()
