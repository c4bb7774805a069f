#!/usr/bin/python3
"""A PNG of the headless GNOME session's screen: screenshot.py FILE [--cursor]

Through mutter's own screen cast (org.gnome.Mutter.ScreenCast, RecordMonitor) and one frame of
its PipeWire stream; the desktop's portal is not involved, so nothing asks the user.
"""

import argparse
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import session  # noqa: E402  first: it sets up the session's environment for PipeWire and the bus

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
CURSOR_HIDDEN, CURSOR_EMBEDDED = 0, 1


def capture(path, cursor=False, timeout_s=20):
    """Writes one frame of the monitor to `path`; raises RuntimeError on failure."""
    Gst.init(None)
    bus = session.bus()
    cast = session.call(bus, SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", SCREEN_CAST,
                        "CreateSession", "(a{sv})", ({},))[0]
    try:
        mode = CURSOR_EMBEDDED if cursor else CURSOR_HIDDEN
        stream = session.call(bus, SCREEN_CAST, cast, SCREEN_CAST + ".Session", "RecordMonitor",
                              "(sa{sv})", ("", {"cursor-mode": GLib.Variant("u", mode)}))[0]
        nodes = []
        bus.signal_subscribe(SCREEN_CAST, SCREEN_CAST + ".Stream", "PipeWireStreamAdded", stream,
                             None, 0, lambda *signal: nodes.append(signal[5].unpack()[0]))
        session.call(bus, SCREEN_CAST, cast, SCREEN_CAST + ".Session", "Start")
        if not session.run_until(lambda: nodes, timeout_s):
            raise RuntimeError("mutter offered no PipeWire stream")
        pipeline = Gst.parse_launch(
            f"pipewiresrc path={nodes[0]} always-copy=true ! videoconvert ! pngenc snapshot=true"
            " ! filesink name=out")
        pipeline.get_by_name("out").set_property("location", path)
        pipeline.set_state(Gst.State.PLAYING)
        message = pipeline.get_bus().timed_pop_filtered(
            timeout_s * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        pipeline.set_state(Gst.State.NULL)
        if message is None:
            raise RuntimeError("no frame came from mutter's stream")
        if message.type == Gst.MessageType.ERROR:
            raise RuntimeError(f"pipewiresrc: {message.parse_error()[0].message}")
    finally:
        session.call(bus, SCREEN_CAST, cast, SCREEN_CAST + ".Session", "Stop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--cursor", action="store_true", help="draw the pointer into the picture")
    args = parser.parse_args()
    try:
        capture(args.file, args.cursor)
    except (RuntimeError, GLib.Error) as error:
        session.fail(str(error))


if __name__ == "__main__":
    main()
