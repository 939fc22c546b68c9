#!/usr/bin/python3
"""KDE's global shortcut service (org.kde.kglobalaccel), as a test reads and presses it.

  kglobalaccel.py show COMPONENT ACTION    prints "component PATH", "actions NAME…",
                                          "keys 0x…" (the action's keys, Qt key codes) and
                                          "holder COMPONENT ACTION" of each of those keys
  kglobalaccel.py invoke COMPONENT ACTION  presses the action's shortcut as the service does
                                          when its keys are typed
  kglobalaccel.py invoke-lines COMPONENT ACTION
                                          presses it once for each line read, each time
                                          printing "sent SECONDS" (since the epoch) first
Exits 1 when the service does not know the component.
"""
import sys
import time

import dbus

SERVICE = "org.kde.kglobalaccel"


def main():
    verb, component, action = sys.argv[1:4]
    bus = dbus.SessionBus()
    accel = dbus.Interface(bus.get_object(SERVICE, "/kglobalaccel"), "org.kde.KGlobalAccel")
    paths = [str(p) for p in accel.allComponents()]
    path = "/component/" + component
    if path not in paths:
        print(f"no component {component}: {paths}")
        return 1
    shortcuts = dbus.Interface(bus.get_object(SERVICE, path), "org.kde.kglobalaccel.Component")
    if verb == "invoke":
        shortcuts.invokeShortcut(action)
        print("invoked")
        return 0
    if verb == "invoke-lines":
        for _ in sys.stdin:
            print(f"sent {time.time():.6f}", flush=True)
            shortcuts.invokeShortcut(action)
        return 0
    print("component", path)
    print("actions", " ".join(sorted(str(n) for n in shortcuts.shortcutNames("default"))))
    # (name, title, component, component title, context, context title, keys, default keys)
    infos = [info for info in shortcuts.allShortcutInfos() if str(info[0]) == action]
    keys = [int(k) for k in infos[0][6]] if infos else []
    print("keys", " ".join(hex(k) for k in keys))
    for key in keys:
        print("holder", " ".join(str(s) for s in accel.action(dbus.Int32(key))[:2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
