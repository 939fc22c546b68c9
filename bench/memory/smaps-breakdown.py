#!/usr/bin/env python3
"""Where the resident memory grew between two copies of /proc/PID/smaps, by kind:
  smaps-breakdown.py BEFORE AFTER OCR_HELPER
OCR_HELPER is the text recognition helper (vantorel-ocr-helper); the libraries it loads (found
with ldd) are Tesseract's and belong in that process, so any of them newly mapped into the
program is shown apart: it should be none. Prints one line per kind, in MB, the largest first."""
import collections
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


def helper_libraries(helper):
    out = subprocess.run(["ldd", helper], capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split("=>")
        if len(parts) == 2 and parts[1].split():
            found.add(subprocess.run(["readlink", "-f", parts[1].split()[0]], capture_output=True,
                                     text=True).stdout.strip())
    return found


def kind(name, before, ocr):
    if name.startswith("[heap]") or name == "[anon]" or name.startswith("[stack"):
        return "heap and anonymous memory (malloc arenas, thread stacks)"
    if re.search(r"libcrypto|libssl|/tls/|libQt6Network", name):
        return "TLS and Qt network libraries"
    if re.search(r"libgio|libsecret|libgcrypt|libgobject|libglib", name):
        return "keyring access (libsecret over GIO's D-Bus)"
    if name in ocr and before[name] == 0:
        return "libraries of the text recognition helper newly mapped (Tesseract's should be none)"
    return "more of the libraries and program already mapped (code run once)"


def main():
    before, after, helper = sys.argv[1:4]
    before, after = resident(before), resident(after)
    ocr = helper_libraries(helper)
    grown = collections.Counter()
    for name in set(before) | set(after):
        grown[kind(name, before, ocr)] += after[name] - before[name]
    for what, kb in grown.most_common():
        print(f"    {kb / 1024:+6.1f} MB  {what}")


main()
