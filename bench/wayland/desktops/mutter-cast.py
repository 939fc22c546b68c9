#!/usr/bin/python3
"""mutter-cast.py RUNS CONNECTOR…: how long mutter's screen cast takes to give a first frame of
each monitor, the way a capture of every output would use it: one org.gnome.Mutter.ScreenCast
session recording each monitor (RecordMonitor), started, and a PipeWire stream of each read in
this process (GStreamer's pipewiresrc) until its first frame arrives. Each round starts a new
session, as each capture would. Prints, per round, "round N CONNECTOR=MS … all=MS" (from the
first D-Bus call to that monitor's first frame; all: to the last monitor's), after a first round
that is not counted (D-Bus activation, GStreamer's registry)."""
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

CAST = "org.gnome.Mutter.ScreenCast"
ROUND_TIMEOUT_S = 30


def one_round(bus, connectors):
    loop = GLib.MainLoop()
    started = time.monotonic()
    cast = dbus.Interface(bus.get_object(CAST, "/org/gnome/Mutter/ScreenCast"), CAST)
    session_path = cast.CreateSession({})
    session = dbus.Interface(bus.get_object(CAST, session_path), CAST + ".Session")
    nodes, frames, pipelines, receivers, errors = {}, {}, [], [], []

    # Raw video only: offered any caps, pipewiresrc waits for ever for a format mutter never gives.
    def start_pipeline(node, connector):
        pipeline = Gst.parse_launch(
            f"pipewiresrc path={node} always-copy=true ! video/x-raw ! appsink name=sink emit-signals=true max-buffers=1 drop=true sync=false")
        sink = pipeline.get_by_name("sink")

        def new_sample(appsink):
            appsink.emit("pull-sample")
            frames.setdefault(connector, time.monotonic())
            return Gst.FlowReturn.OK
        sink.connect("new-sample", new_sample)
        bus_of_pipeline = pipeline.get_bus()
        bus_of_pipeline.add_signal_watch()
        bus_of_pipeline.connect("message::error", lambda _bus, message: errors.append(
            f"{connector}: {message.parse_error()[0].message}"))
        pipeline.set_state(Gst.State.PLAYING)
        pipelines.append(pipeline)

    def stream_added(node, connector):
        nodes[connector] = int(node)
        # Started from the main loop, not inside the D-Bus signal's handler.
        GLib.idle_add(lambda: start_pipeline(int(node), connector) and False)

    for connector in connectors:
        stream_path = session.RecordMonitor(connector, {"cursor-mode": dbus.UInt32(0)})
        receivers.append(bus.add_signal_receiver(
            lambda node, c=connector: stream_added(node, c), signal_name="PipeWireStreamAdded",
            dbus_interface=CAST + ".Stream", path=stream_path))
    session.Start()

    def check():
        if len(frames) == len(connectors) or errors or time.monotonic() - started > ROUND_TIMEOUT_S:
            loop.quit()
            return False
        return True
    GLib.timeout_add(2, check)
    loop.run()
    for pipeline in pipelines:
        pipeline.set_state(Gst.State.NULL)
    for receiver in receivers:
        receiver.remove()
    session.Stop()
    missing = [c for c in connectors if c not in frames]
    if missing:
        raise SystemExit(f"mutter-cast: no frame of {' '.join(missing)} within {ROUND_TIMEOUT_S} s"
                         f" (streams: {nodes}; errors: {'; '.join(errors) or 'none'})")
    return {c: (frames[c] - started) * 1000 for c in connectors}


def main():
    runs, connectors = int(sys.argv[1]), sys.argv[2:]
    DBusGMainLoop(set_as_default=True)
    Gst.init(None)
    bus = dbus.SessionBus()
    for n in range(runs + 1):
        times = one_round(bus, connectors)
        words = [f"{c}={times[c]:.1f}" for c in connectors] + [f"all={max(times.values()):.1f}"]
        print(f"round {n} " + " ".join(words), flush=True)


if __name__ == "__main__":
    main()
