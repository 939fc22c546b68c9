#!/usr/bin/env python3
"""Checks that every file under Vantorel/ includes only its own layer and the layers below it,
that the platform's backend sets keep to themselves, and that the system libraries are reached
only by the layers that link them.

Usage: check_layers.py <source root> --rank LAYERS [--rank LAYERS …] [--stamp FILE]
  <source root>  the folder that holds Vantorel/
  --rank         one rank's layers, separated by blanks, from the bottom rank up (the list in
                 Vantorel/CMakeLists.txt, which every build passes)
  --stamp        a file written when nothing offends, so that the build runs the check again
                 only when a source changes
Prints one line per offending include and exits 1 when there is any.
"""
import argparse
import os
import re
import sys

# Filled from the command line: layer -> rank, from the bottom up. A layer includes its own
# headers and those of lower ranks only.
RANK = {}
# Within one rank a layer may include another only where this says so.
BESIDE = {("capture", "capture/annotations"), ("account", "ai")}
# The program's entry builds the platform set and the delegate: it stands with the app.
TOP_LEVEL_FILES = {"main.cpp": "app"}

# The backend sets inside platform/: the X11 one, the in-memory one, the Wayland one's shared
# pieces and each Wayland desktop's own. Only the platform composition includes a set; a set
# includes the platform layer's own interfaces, never another set (a desktop's set builds on the
# Wayland pieces they share).
WAYLAND_BASE = "platform/wayland"
COMPOSITION = {"platform/PlatformServices.h", "platform/PlatformServices.cpp"}

# System headers only the platform layer may include (it links these libraries privately).
PLATFORM_ONLY = re.compile(
    r"^(tesseract/|leptonica/|allheaders\.h|xcb/|X11/|xkbcommon/|libsecret/|glib|gio/|sodium|"
    r"unicode/|compact_lang_det|cld2/|systemd/|omp\.h|png\.h|wayland-|wlr-|xdg-output-)")
# The X11 system headers: only the X11 backend set includes them.
X11_ONLY = re.compile(r"^(xcb/|X11/|xkbcommon/xkbcommon-x11)")
X11_SET = "platform/x11"
# Libraries a subsystem links itself: which layers may include them.
LINKED_BY = [
    (re.compile(r"^sqlite3\.h$"), {"conversation-store"}),
    (re.compile(r"^cmark-gfm"), {"answer-rendering"}),
    (re.compile(r"^(hb\.h|hb-|harfbuzz/)"), {"math"}),
    (re.compile(r"^(QtWebEngine|QWebEngine|QtWebChannel|QWebChannel)"), {"verification-helper"}),
]
# Layers that show no window.
NO_WIDGETS = {"capture-core", "shell", "usage", "ai", "account", "conversation-store", "capture/annotations"}
WIDGETS_INCLUDE = re.compile(r"^(QtWidgets/|QWidget$|QApplication$|QDialog$|QMainWindow$)")
# capture-core is plain C++; the launcher must not load Qt at all.
NO_QT = {"capture-core", "launcher"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(relative):
    """The layer of a path relative to Vantorel/, or None for a file outside every layer."""
    if relative in TOP_LEVEL_FILES:
        return TOP_LEVEL_FILES[relative]
    parts = relative.split("/")
    if len(parts) >= 2 and "/".join(parts[:2]) in RANK:
        return "/".join(parts[:2])
    return parts[0] if parts[0] in RANK else None


def backend_set_of(relative):
    """The backend set of a path relative to Vantorel/, or None outside the sets."""
    parts = relative.split("/")
    if len(parts) < 3 or parts[0] != "platform":
        return None
    if parts[1] in ("x11", "memory"):
        return "/".join(parts[:2])
    if parts[1] == "wayland":
        return "/".join(parts[:3]) if len(parts) >= 4 else WAYLAND_BASE
    return None


def backend_set_problem(relative, target):
    """Why `relative` may not include `target` of a backend set, or None when it may."""
    theirs = backend_set_of(target)
    if theirs is None or relative in COMPOSITION:
        return None
    own = backend_set_of(relative)
    if own == theirs or (theirs == WAYLAND_BASE and own is not None and own.startswith(WAYLAND_BASE + "/")):
        return None
    if own is None:
        return f"of the backend set {theirs}; only the platform composition (PlatformServices) includes a backend set"
    return f"of the backend set {theirs} from the backend set {own}; backend sets never include each other"


def check(root):
    source = os.path.join(root, "Vantorel")
    problems = []
    for folder, _, files in sorted(os.walk(source)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c", ".inc")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source)
            own = layer_of(relative)
            if own is None:
                problems.append(f"Vantorel/{relative}: lies outside every layer folder")
                continue
            with open(path, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, target = match.groups()
                    where = f"Vantorel/{relative}:{number}"
                    if kind == '"':
                        if "/" not in target:
                            if os.path.exists(os.path.join(folder, target)) or target.endswith((".moc", ".inc")):
                                continue
                            problems.append(f'{where}: includes "{target}" without its layer folder')
                            continue
                        theirs = layer_of(target)
                        if theirs is None:
                            continue  # a generated file or a path outside the layers
                        reason = backend_set_problem(relative, target)
                        if reason:
                            problems.append(f'{where}: includes "{target}" {reason}')
                        if theirs != own and RANK[theirs] >= RANK[own] and (own, theirs) not in BESIDE:
                            problems.append(
                                f'{where}: includes "{target}" of layer {theirs} (rank {RANK[theirs]}) '
                                f"from layer {own} (rank {RANK[own]}); a layer includes only layers below it")
                        continue
                    if own != "platform" and PLATFORM_ONLY.match(target):
                        problems.append(f"{where}: includes <{target}>, a system library only platform/ may use")
                    elif X11_ONLY.match(target) and backend_set_of(relative) != X11_SET:
                        problems.append(f"{where}: includes <{target}>, an X11 header only platform/x11/ may use")
                    for pattern, layers in LINKED_BY:
                        if pattern.match(target) and own not in layers:
                            problems.append(f"{where}: includes <{target}>, linked only by {', '.join(sorted(layers))}")
                    if own in NO_WIDGETS and WIDGETS_INCLUDE.match(target):
                        problems.append(f"{where}: includes <{target}>, but layer {own} shows no window")
                    if own in NO_QT and target.startswith("Q"):
                        problems.append(f"{where}: includes <{target}>, but layer {own} is free of Qt")
    return problems


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("root")
    parser.add_argument("--rank", action="append", required=True)
    parser.add_argument("--stamp")
    arguments = parser.parse_args()
    for rank, layers in enumerate(arguments.rank):
        for layer in layers.split():
            RANK[layer] = rank
    problems = check(arguments.root)
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} offending include(s)")
    if problems:
        return 1
    if arguments.stamp:
        with open(arguments.stamp, "w", encoding="utf-8") as stamp:
            stamp.write("the layers hold\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
