#!/bin/bash
# Run as: unshare -m -n --propagation private ns-holder.sh SCRATCH (desktop-session.sh does)
# The desktop's private world: its own /tmp (so Xwayland's :0 and its sockets collide with
# nothing), /run/dbus (a system bus of its own) and /run/systemd (no logind: gnome-shell then
# runs without a seat), and a network namespace with only loopback (abstract X11 sockets are
# per network namespace). SCRATCH is bound back in at the same path. Then it sleeps; the test
# enters with nsenter -t PID -m -n.
set -e
scratch=$1
exec 3<"$scratch"
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$scratch" /tmp/.X11-unix /tmp/.ICE-unix
chmod 1777 /tmp/.X11-unix /tmp/.ICE-unix
mount --no-canonicalize --bind /proc/$$/fd/3 "$scratch"
exec 3<&-
mkdir -p /run/dbus /run/systemd
mount -t tmpfs -o mode=755 tmpfs /run/dbus
mount -t tmpfs -o mode=755 tmpfs /run/systemd
ip link set lo up
echo ready
exec sleep infinity
