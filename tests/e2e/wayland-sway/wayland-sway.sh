#!/usr/bin/env bash
# The real program in a headless sway session; the checks are in sway-session.sh. The session
# (sway-desktop.sh) runs as an unprivileged user in new mount, network and PID namespaces: its
# sockets are its own, and every process it starts ends with it. Exit status 77 (a skip) when
# the desktop cannot start on this machine.
source "$E2E_LIB"
source "$(dirname "${BASH_SOURCE[0]}")/sway-desktop.sh"
sway_run "$(dirname "${BASH_SOURCE[0]}")/sway-session.sh"
