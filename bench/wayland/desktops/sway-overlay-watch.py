#!/usr/bin/python3
"""sway-overlay-watch.py PID COUNT: follows sway's window events and prints "SECONDS COUNT"
(seconds since the epoch, taken as the event arrives) each time the number of full-screen
"Screenshot Selection" windows of the process PID reaches COUNT or drops to 0. sway sends a
window's "new" event as it maps it, so the time is the overlay's first frame on screen."""
import json
import subprocess
import sys
import time

TITLE = "Screenshot Selection"


def main():
    pid, count = int(sys.argv[1]), int(sys.argv[2])
    events = subprocess.Popen(["swaymsg", "-m", "-r", "-t", "subscribe", '["window"]'],
                              stdout=subprocess.PIPE, text=True, bufsize=1)
    shown, last = set(), 0
    print("ready", flush=True)
    for line in events.stdout:
        now = time.time()
        try:
            event = json.loads(line)
        except ValueError:
            continue
        container = event.get("container") or {}
        cid = container.get("id")
        if event.get("change") != "close" and container.get("pid") == pid \
                and container.get("name") == TITLE and container.get("fullscreen_mode") == 1:
            shown.add(cid)
        else:
            shown.discard(cid)
        if len(shown) != last and len(shown) in (count, 0):
            print(f"{now:.6f} {len(shown)}", flush=True)
        last = len(shown)


if __name__ == "__main__":
    main()
