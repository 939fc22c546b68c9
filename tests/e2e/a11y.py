#!/usr/bin/python3
"""Reads and drives the program's interface through its accessibility tree (AT-SPI).

The end-to-end tests use it instead of reading screenshots; developers use `dump` to see what a
screen reader sees. The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on a session
bus whose accessibility bus is up (e2e-lib.sh's start_a11y does both).

  a11y.py dump [--all]                 the tree of every shown window, one object a line
  a11y.py find FILTER…                 every shown object that matches, one a line
  a11y.py text FILTER…                 the text of the first match (its text, else its name)
  a11y.py press FILTER…                presses the first match (its first action)
  a11y.py wait [--gone] FILTER…        waits until an object matches (or none does)
  a11y.py focus FILTER…                gives the first match keyboard focus
  a11y.py menu [--press REGEX]… -- COMMAND…
                                       runs COMMAND, then prints the items of the menu it pops
                                       up; each --press presses the first item of the menu shown
                                       so far whose name matches, in turn (a submenu that opens
                                       is then the menu shown). Pop-up menus are not part of the
                                       tree, so they are caught as they show.

A FILTER is KEY=VALUE (exact) or KEY~=REGEX (search), KEY one of role, name, text,
description, window (the name of the top-level window it sits in), state (a state that must be
set: focused, checked, selected, enabled, …). Options: --app NAME (default: vantorel),
--timeout SECONDS (for wait, and for every command while the program is not yet on the bus;
default 30). Lines are: role, name, text, description, x y w h (desktop coordinates), tab-separated.
Exit status 1 when nothing matched (2 for a usage error).
"""
import re
import sys
import time

import subprocess

import pyatspi

KEYS = ("role", "name", "text", "description", "window", "state")


def usage(message):
    print(f"a11y.py: {message}", file=sys.stderr)
    sys.exit(2)


def parse_filters(args):
    filters = []
    for arg in args:
        match = re.fullmatch(r"(\w+)(~?=)(.*)", arg, re.S)
        if not match or match.group(1) not in KEYS:
            usage(f"not a filter: {arg!r} (KEY=VALUE or KEY~=REGEX, KEY one of {', '.join(KEYS)})")
        key, op, value = match.groups()
        filters.append((key, re.compile(value) if op == "~=" else value))
    return filters


def safe(call, default=""):
    try:
        return call()
    except Exception:  # an object may go away while it is read; it then counts as empty
        return default


def text_of(obj):
    def read():
        text = obj.queryText()
        return text.getText(0, text.characterCount)
    value = safe(read, None)
    return value if value is not None else ""


def extents(obj):
    def read():
        box = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return f"{box.x} {box.y} {box.width} {box.height}"
    return safe(read, "")


def states(obj):
    def read():
        return {pyatspi.stateToString(s) for s in obj.getState().getStates()}
    return safe(read, set())


def one_line(value):
    return value.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def describe(obj):
    return "\t".join([safe(obj.getRoleName), one_line(safe(lambda: obj.name)), one_line(text_of(obj)),
                      one_line(safe(lambda: obj.description)), extents(obj)])


def applications(name):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(safe(lambda: desktop.childCount, 0)):
        app = safe(lambda: desktop.getChildAtIndex(i), None)
        if app is not None and safe(lambda: app.name).lower() == name.lower():
            found.append(app)
    return found


def walk(obj, window, everything, depth=0):
    """Yields (object, top-level window name, depth) for the object and its shown descendants."""
    yield obj, window, depth
    count = safe(lambda: obj.childCount, 0)
    # An item view reports every row of its model; rows out of view are not shown, so the walk
    # stops at them instead of asking the program for thousands of objects.
    for i in range(min(count, 5000)):
        child = safe(lambda: obj.getChildAtIndex(i), None)
        if child is None:
            continue
        if not everything and "showing" not in states(child):
            continue
        yield from walk(child, window, everything, depth + 1)


def objects(app_name, everything=False):
    for app in applications(app_name):
        for i in range(safe(lambda: app.childCount, 0)):
            top = safe(lambda: app.getChildAtIndex(i), None)
            if top is None:
                continue
            if not everything and "showing" not in states(top):
                continue
            yield from walk(top, safe(lambda: top.name), everything, 1)


def matches(obj, window, filters):
    for key, want in filters:
        if key == "state":
            if want not in states(obj) if isinstance(want, str) else not any(want.search(s) for s in states(obj)):
                return False
            continue
        have = {
            "role": lambda: safe(obj.getRoleName),
            "name": lambda: safe(lambda: obj.name) or "",
            "text": lambda: text_of(obj),
            "description": lambda: safe(lambda: obj.description) or "",
            "window": lambda: window or "",
        }[key]()
        if isinstance(want, str):
            if have != want:
                return False
        elif not want.search(have):
            return False
    return True


def find(app_name, filters):
    return [(obj, window) for obj, window, _ in objects(app_name) if matches(obj, window, filters)]


def press(obj):
    action = safe(obj.queryAction, None)
    if action is None or action.nActions == 0:
        return False
    names = [safe(lambda: action.getName(i)) for i in range(action.nActions)]
    for wanted in ("press", "click", "activate", "toggle", "showMenu"):
        if wanted in names:
            return bool(action.doAction(names.index(wanted)))
    return bool(action.doAction(0))


def menu_items(menu):
    items = []
    for i in range(safe(lambda: menu.childCount, 0)):
        item = safe(lambda: menu.getChildAtIndex(i), None)
        if item is not None:
            items.append(item)
    return items


def follow_menus(presses, command, timeout):
    """Runs the command and follows the pop-up menus it shows; returns the last one's items."""
    from gi.repository import GLib

    shown = []
    state = {"pressed": 0, "failed": None}

    def on_event(event):
        if event.detail1 != 1 or safe(event.source.getRoleName) not in ("popup menu", "menu"):
            return
        shown.append(event.source)
        if state["pressed"] < len(presses):
            pattern = presses[state["pressed"]]
            state["pressed"] += 1
            # Pressing from inside the event callback would re-enter the bus; do it next turn.
            GLib.idle_add(press_item, event.source, pattern)
        else:
            pyatspi.Registry.stop()

    def press_item(menu, pattern):
        for item in menu_items(menu):
            if pattern.search(safe(lambda: item.name) or ""):
                press(item)
                if state["pressed"] == len(presses):
                    # The last press may open a window instead of a menu: give it a moment to
                    # show a submenu, else end.
                    GLib.timeout_add(1500, lambda: pyatspi.Registry.stop() or False)
                return False
        state["failed"] = f"no item matching {pattern.pattern!r} in the menu"
        pyatspi.Registry.stop()
        return False

    def start():
        subprocess.Popen(command, stdout=subprocess.DEVNULL)
        return False

    def give_up():
        state["failed"] = state["failed"] or "no menu showed"
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing")
    GLib.timeout_add(200, start)
    GLib.timeout_add(int(timeout * 1000), give_up)
    pyatspi.Registry.start()
    if state["failed"] and not (shown and state["pressed"] == len(presses)):
        print(f"a11y.py: {state['failed']}", file=sys.stderr)
        return None
    return menu_items(shown[-1]) if shown and len(shown) > len(presses) else []


def main(argv):
    app_name, timeout, gone, everything = "vantorel", 30.0, False, False
    args = []
    presses = []
    it = iter(argv)
    for arg in it:
        if arg == "--":
            command = list(it)
            if not command:
                usage("-- needs a command")
            args.append(("--", command))
            break
        if arg == "--press":
            presses.append(re.compile(next(it, None) or usage("--press needs a pattern")))
        elif arg == "--app":
            app_name = next(it, None) or usage("--app needs a name")
        elif arg == "--timeout":
            timeout = float(next(it, None) or usage("--timeout needs seconds"))
        elif arg == "--gone":
            gone = True
        elif arg == "--all":
            everything = True
        else:
            args.append(arg)
    if not args:
        usage("no command (dump, find, text, press, wait, focus, menu)")
    if args[0] == "menu":
        if len(args) != 2 or not isinstance(args[1], tuple):
            usage("menu [--press REGEX]… -- COMMAND…")
        items = follow_menus(presses, args[1][1], timeout)
        if items is None:
            return 1
        for item in items:
            print(describe(item))
        return 0
    command, filters = args[0], parse_filters(args[1:])
    deadline = time.monotonic() + timeout

    # The program registers on the accessibility bus a moment after it starts.
    while not applications(app_name):
        if time.monotonic() >= deadline:
            print(f"a11y.py: no application named {app_name!r} on the accessibility bus", file=sys.stderr)
            return 1
        time.sleep(0.2)

    if command == "dump":
        for obj, _, depth in objects(app_name, everything):
            print("  " * (depth - 1) + describe(obj))
        return 0
    if command == "wait":
        while True:
            found = find(app_name, filters)
            if bool(found) != gone:
                for obj, _ in found:
                    print(describe(obj))
                return 0
            if time.monotonic() >= deadline:
                return 1
            time.sleep(0.2)
    found = find(app_name, filters)
    if not found:
        return 1
    if command == "find":
        for obj, _ in found:
            print(describe(obj))
        return 0
    if command == "text":
        obj = found[0][0]
        print(text_of(obj) or safe(lambda: obj.name))
        return 0
    if command == "press":
        return 0 if press(found[0][0]) else 1
    if command == "focus":
        return 0 if safe(lambda: found[0][0].queryComponent().grabFocus(), False) else 1
    usage(f"unknown command {command!r}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
