#!/usr/bin/python3
"""x-overlay-watch.py TITLE: each time the number of shown (viewable) X windows named TITLE
changes, prints "SECONDS COUNT CHECKED" (seconds since the epoch). CHECKED is when a poll
(xdotool) found the new count; SECONDS is when the change happened, from the window maps and
unmaps on the screen (xev on the root window, each stamped as it arrives): for more windows, the
latest map of those shown (of any window after the poll before began, when theirs was not seen:
a window manager's frame is mapped instead); for fewer, the last unmap after the poll before
began; CHECKED when no event fits. Polls take long on a loaded machine; the events keep the time
close to the truth. Runs until it is ended."""
import subprocess
import sys
import threading
import time

events = []  # (seconds, "MapNotify" or "UnmapNotify", window id)
lock = threading.Lock()


def follow_maps():
    xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pending = None
    for line in xev.stdout:
        if line.startswith(("MapNotify", "UnmapNotify")):
            pending = (time.time(), line.split()[0])
        elif pending and "window 0x" in line:
            # "    event 0x52a, window 0x400010, override YES": the window mapped or unmapped.
            window = int(line.split("window ")[1].split(",")[0], 16)
            with lock:
                events.append((pending[0], pending[1], window))
            pending = None


def shown(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return [int(w) for w in found.stdout.split()]


def change_time(kind, ids, since, checked):
    with lock:
        seen = [e for e in events if e[1] == kind and e[0] <= checked]
    if kind == "MapNotify":
        own = [max((e[0] for e in seen if e[2] == w), default=None) for w in ids]
        if ids and None not in own and max(own) > since:
            return max(own)
    between = [e[0] for e in seen if e[0] > since]
    return between[-1] if between else None


def main():
    title = sys.argv[1]
    threading.Thread(target=follow_maps, daemon=True).start()
    last, previous_start = -1, time.time()
    while True:
        start = time.time()
        ids = shown(title)
        checked = time.time()
        if len(ids) != last:
            kind = "MapNotify" if len(ids) > last else "UnmapNotify"
            # The event may still be in the pipe: its reader is given a moment.
            when = None
            for _ in range(20):
                when = change_time(kind, ids, previous_start, checked)
                if when or last < 0:
                    break
                time.sleep(0.005)
            print(f"{when or checked:.6f} {len(ids)} {checked:.6f}", flush=True)
            last = len(ids)
        previous_start = start
        time.sleep(0.005)


if __name__ == "__main__":
    main()
