#!/usr/bin/env python3
"""Where the resident memory grew between two copies of /proc/PID/smaps, by kind:
  smaps-breakdown.py BEFORE AFTER OCR_HELPER
OCR_HELPER is the text recognition helper (vantorel-ocr-helper); the libraries it loads (found
with ldd) are Tesseract's and belong in that process, so any of them newly mapped into the
program is shown apart: it should be none. Qt's image-format plugins and the libraries they
load (libtiff, libwebp, … which the helper loads too) are a kind of their own: Qt's image writer
loads every one of them the first time it writes any format, PNG included. Prints one line per
kind, in MB, the largest first."""
import collections
import glob
import os
import re
import subprocess
import sys

MAPPING = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def resident(path):
    """Resident kB by mapped file ("[heap]", "[anon]" for memory of no file)."""
    sizes = collections.Counter()
    name = None
    with open(path) as smaps:
        for line in smaps:
            if MAPPING.match(line):
                fields = line.split()
                name = fields[5] if len(fields) > 5 else "[anon]"
            elif line.startswith("Rss:"):
                sizes[name] += int(line.split()[1])
    return sizes


def libraries(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split("=>")
        if len(parts) == 2 and parts[1].split():
            found.add(subprocess.run(["readlink", "-f", parts[1].split()[0]], capture_output=True,
                                     text=True).stdout.strip())
    return found


def image_plugin_libraries(after):
    """The image-format plugins mapped and every library they load."""
    folders = {os.path.dirname(name) for name in after if "/imageformats/" in name}
    found = set()
    for folder in folders:
        for plugin in glob.glob(os.path.join(folder, "*.so")):
            found.add(plugin)
            found |= libraries(plugin)
    return found


def kind(name, before, ocr, images):
    if name.startswith("[heap]") or name == "[anon]" or name.startswith("[stack"):
        return "heap and anonymous memory (malloc arenas, thread stacks)"
    if re.search(r"libcrypto|libssl|/tls/|libQt6Network", name):
        return "TLS and Qt network libraries"
    if re.search(r"libgio|libsecret|libgcrypt|libgobject|libglib", name):
        return "keyring access (libsecret over GIO's D-Bus)"
    if name in images and before[name] == 0:
        return "Qt's image-format plugins and their libraries, newly mapped"
    if name in ocr and before[name] == 0:
        return "libraries of the text recognition helper newly mapped (Tesseract's should be none)"
    return "more of the libraries and program already mapped (code run once)"


def main():
    before, after, helper = sys.argv[1:4]
    before, after = resident(before), resident(after)
    ocr = libraries(helper)
    images = image_plugin_libraries(after)
    grown = collections.Counter()
    for name in set(before) | set(after):
        grown[kind(name, before, ocr, images)] += after[name] - before[name]
    for what, kb in grown.most_common():
        print(f"    {kb / 1024:+6.1f} MB  {what}")


main()
