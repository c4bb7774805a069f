#!/usr/bin/python3
"""Waits until KWin shows a window: kde-window.py TITLE [--timeout SECONDS]

Exit status 0 once a window titled TITLE is on the session's desktop, and its size (without
KWin's frame) on standard output as WIDTHxHEIGHT; 2 with a message otherwise (at most --timeout
seconds, default 20).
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
    parser.add_argument("--timeout", type=float, default=20, help="seconds to wait (default 20)")
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    bus = session.bus()
    captions = []
    while time.monotonic() < deadline:
        try:
            shown = kwin.windows(bus)
        except kwin.KWinError as error:
            session.fail(str(error))
        captions = [w["caption"] for w in shown]
        window = next((w for w in shown if w["caption"] == args.title), None)
        # A window has no size until its program's first frame.
        if window and window["width"] > 0 and window["height"] > 0:
            print(f'{window["width"]}x{window["height"]}')
            return
        time.sleep(POLL_S)
    session.fail(f'no window "{args.title}" within {args.timeout:g} s; KWin shows {captions}')


if __name__ == "__main__":
    main()
