#!/usr/bin/env python3
"""Checks that every file under Vantorel/ includes only its own layer and the layers below it,
and that the system libraries are reached only by the layers that link them.

Usage: check_layers.py <source root>   (the folder that holds Vantorel/)
Prints one line per offending include and exits 1 when there is any.
"""
import os
import re
import sys

# From the bottom up; a layer includes its own headers and those of lower ranks only.
RANKS = [
    ["capture-core"],
    ["platform"],
    ["shell"],
    ["widgets", "usage", "ai", "account"],
    ["conversation-store", "capture", "capture/annotations", "usage-window", "account-web"],
    ["conversation-view"],
    ["pins"],
    ["conversations"],
    ["onboarding"],
    ["settings"],
    ["app"],
    ["verification-helper", "ocr-helper", "launcher"],
]
RANK = {layer: rank for rank, layers in enumerate(RANKS) for layer in layers}
# Within one rank a layer may include another only where this says so.
BESIDE = {("capture", "capture/annotations"), ("account", "ai")}
# The program's entry builds the platform set and the delegate: it stands with the app.
TOP_LEVEL_FILES = {"main.cpp": "app"}

# System headers only the platform layer may include (it links these libraries privately).
PLATFORM_ONLY = re.compile(
    r"^(tesseract/|leptonica/|allheaders\.h|xcb/|X11/|xkbcommon/|libsecret/|glib|gio/|sodium|"
    r"unicode/|hb\.h|hb-|harfbuzz/|compact_lang_det|cld2/|systemd/|omp\.h|png\.h|wayland-|wlr-|xdg-output-)")
# Libraries a subsystem links itself: which layers may include them.
LINKED_BY = [
    (re.compile(r"^sqlite3\.h$"), {"conversation-store"}),
    (re.compile(r"^cmark-gfm"), {"conversation-store"}),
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
                        if theirs != own and RANK[theirs] >= RANK[own] and (own, theirs) not in BESIDE:
                            problems.append(
                                f'{where}: includes "{target}" of layer {theirs} (rank {RANK[theirs]}) '
                                f"from layer {own} (rank {RANK[own]}); a layer includes only layers below it")
                        continue
                    if own != "platform" and PLATFORM_ONLY.match(target):
                        problems.append(f"{where}: includes <{target}>, a system library only platform/ may use")
                    for pattern, layers in LINKED_BY:
                        if pattern.match(target) and own not in layers:
                            problems.append(f"{where}: includes <{target}>, linked only by {', '.join(sorted(layers))}")
                    if own in NO_WIDGETS and WIDGETS_INCLUDE.match(target):
                        problems.append(f"{where}: includes <{target}>, but layer {own} shows no window")
                    if own in NO_QT and target.startswith("Q"):
                        problems.append(f"{where}: includes <{target}>, but layer {own} is free of Qt")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} offending include(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
