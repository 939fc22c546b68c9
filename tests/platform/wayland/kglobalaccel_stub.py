#!/usr/bin/env python3
"""A stand-in for KDE's global shortcut service (org.kde.kglobalaccel) on a private bus.

Keys are Qt key combinations; a key held by another shortcut is not given (setShortcut
answers without it). The test steers it through dev.vantorel.test.Stub on /stub: Take gives a
key to another program's shortcut, Press emits a component's globalShortcutPressed, Keys and
Active read a shortcut's state back. Hold makes the service slow at will: calls of the named
method wait, unanswered and not yet carried out, until Release carries them out in the order
they came and answers them; Held counts the calls waiting."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
shortcuts = {}  # (component, action) -> list of keys
active = {}
held_methods = set()
held_calls = []  # (method, carry out, answer, fail)


def holder(key):
    for name, keys in shortcuts.items():
        if key in keys:
            return name
    return None


def serve(method, carry_out, answer, fail):
    """Carries the call out and answers it, or keeps it for Release."""
    if method in held_methods:
        held_calls.append((method, carry_out, answer, fail))
        return
    try:
        result = carry_out()
    except Exception as error:  # the service's error reaches the caller
        fail(error)
        return
    if result is None:
        answer()
    else:
        answer(result)


class Component(dbus.service.Object):
    def __init__(self, name):
        super().__init__(bus, '/component/' + name)
        self.name = name

    @dbus.service.signal('org.kde.kglobalaccel.Component', signature='ssx')
    def globalShortcutPressed(self, component, action, timestamp):
        pass


components = {}


def do_register(action_id):
    key = (str(action_id[0]), str(action_id[1]))
    shortcuts.setdefault(key, [])
    if key[0] not in components:
        components[key[0]] = Component(key[0])


def set_shortcut(action_id, keys):
    name = (str(action_id[0]), str(action_id[1]))
    if name not in shortcuts:
        return dbus.Array([], signature='i')
    given = [int(k) for k in keys if holder(int(k)) in (None, name)]
    shortcuts[name] = given
    active[name] = True
    return dbus.Array(given, signature='i')


def set_inactive(action_id):
    active[(str(action_id[0]), str(action_id[1]))] = False


def action_of(key):
    name = holder(int(key))
    return dbus.Array(list(name) if name else [], signature='s')


class Service(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, '/kglobalaccel')

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='as', out_signature='',
                         async_callbacks=('answer', 'fail'))
    def doRegister(self, action_id, answer, fail):
        serve('doRegister', lambda: do_register(action_id), answer, fail)

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='asaiu', out_signature='ai',
                         async_callbacks=('answer', 'fail'))
    def setShortcut(self, action_id, keys, flags, answer, fail):
        serve('setShortcut', lambda: set_shortcut(action_id, keys), answer, fail)

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='as', out_signature='',
                         async_callbacks=('answer', 'fail'))
    def setInactive(self, action_id, answer, fail):
        serve('setInactive', lambda: set_inactive(action_id), answer, fail)

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='i', out_signature='as',
                         async_callbacks=('answer', 'fail'))
    def action(self, key, answer, fail):
        serve('action', lambda: action_of(key), answer, fail)

    @dbus.service.method('org.kde.KGlobalAccel', in_signature='s', out_signature='o',
                         async_callbacks=('answer', 'fail'))
    def getComponent(self, name, answer, fail):
        serve('getComponent', lambda: dbus.ObjectPath('/component/' + name), answer, fail)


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

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='s', out_signature='')
    def Hold(self, method):
        held_methods.add(str(method))

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='s', out_signature='')
    def Release(self, method):
        held_methods.discard(str(method))
        waiting = [call for call in held_calls if call[0] == method]
        held_calls[:] = [call for call in held_calls if call[0] != method]
        for call in waiting:
            serve(*call)

    @dbus.service.method('dev.vantorel.test.Stub', in_signature='s', out_signature='i')
    def Held(self, method):
        return sum(1 for call in held_calls if call[0] == method)


service = Service()
stub = Stub()
name = dbus.service.BusName('org.kde.kglobalaccel', bus)
GLib.MainLoop().run()
