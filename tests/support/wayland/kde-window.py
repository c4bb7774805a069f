#!/usr/bin/python3
"""Waits until KWin shows a window: kde-window.py TITLE [--resize WxH] [--timeout SECONDS]

Exit status 0 once a window titled TITLE is on the session's desktop, and its size (without
KWin's frame) on standard output as WIDTHxHEIGHT; 2 with a message otherwise (at most --timeout
seconds, default 20). With --resize, KWin first gives the window that frame size, as a user's
drag would, and the size printed is the one its program then settles at.
"""

import argparse
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import session  # noqa: E402  first: it sets up the session's environment for the bus
import kwin  # noqa: E402

POLL_S = 0.1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("title", help="the window's title")
    parser.add_argument("--resize", help="the frame size to give the window first, as WxH")
    parser.add_argument("--timeout", type=float, default=20, help="seconds to wait (default 20)")
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    bus = session.bus()
    window = shown_window(bus, args.title, deadline, args.timeout)
    if args.resize:
        width, height = (int(side) for side in args.resize.split("x"))
        before = (window["width"], window["height"])
        try:
            kwin.windows(bus, resize={"id": window["id"], "width": width, "height": height})
        except kwin.KWinError as error:
            session.fail(str(error))
        # The program answers the new size with a buffer of it: settled once two looks agree.
        last = None
        while time.monotonic() < deadline:
            window = shown_window(bus, args.title, deadline, args.timeout)
            size = (window["width"], window["height"])
            if size != before and size == last:
                break
            last = size
            time.sleep(POLL_S * 3)
        else:
            session.fail(f'"{args.title}" kept its size {before} within {args.timeout:g} s')
    print(f'{window["width"]}x{window["height"]}')


def shown_window(bus, title, deadline, timeout):
    """The window titled `title` once it has a size; fails at the deadline."""
    captions = []
    while time.monotonic() < deadline:
        try:
            shown = kwin.windows(bus)
        except kwin.KWinError as error:
            session.fail(str(error))
        captions = [w["caption"] for w in shown]
        window = next((w for w in shown if w["caption"] == title), None)
        # A window has no size until its program's first frame.
        if window and window["width"] > 0 and window["height"] > 0:
            return window
        time.sleep(POLL_S)
    session.fail(f'no window "{title}" within {timeout:g} s; KWin shows {captions}')


if __name__ == "__main__":
    main()
