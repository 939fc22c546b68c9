#!/usr/bin/env python3
"""Where the resident memory grew between two copies of /proc/PID/smaps, by kind:
  smaps-breakdown.py BEFORE AFTER MODULE
MODULE is the text recognition module (vantorel-ocr.so); the libraries it loads are found
with ldd. Prints one line per kind, in MB, the largest first."""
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


def module_libraries(module):
    out = subprocess.run(["ldd", module], capture_output=True, text=True).stdout
    found = {module}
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
    if name in ocr and before[name] == 0:
        return "text recognition module and the libraries it loads"
    if re.search(r"libgio|libsecret|libgcrypt|libgobject|libglib", name):
        return "keyring access (libsecret over GIO's D-Bus)"
    return "more of the libraries and program already mapped (code run once)"


def main():
    before, after, module = sys.argv[1:4]
    before, after = resident(before), resident(after)
    ocr = module_libraries(module)
    grown = collections.Counter()
    for name in set(before) | set(after):
        grown[kind(name, before, ocr)] += after[name] - before[name]
    for what, kb in grown.most_common():
        print(f"    {kb / 1024:+6.1f} MB  {what}")


main()
