#!/usr/bin/python3
"""Answers GNOME's screen share dialog: portal-dialog.py [--window TITLE | --cancel]

Waits (at most --timeout seconds) until xdg-desktop-portal-gnome shows its chooser, then picks
the window titled TITLE (or the only one offered) and presses Share, or presses Cancel. Ends once
the dialog has gone. Exit status 0 when answered, 2 with a message otherwise.

The dialog is found and pressed through its accessibility tree, by the names GTK gives its
widgets, so nothing depends on where the compositor placed it or which widget has the focus.
The session's portal runs in the C locale, so the buttons are "Share" and "Cancel".
"""

import argparse
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import session  # noqa: E402  first: it sets up the session's environment for the bus
import atspi  # noqa: E402

from gi.repository import GLib  # noqa: E402

PORTAL_APPLICATION = "xdg-desktop-portal-gnome"
POLL_S = atspi.POLL_S


class Tree(atspi.Tree):
    """GNOME's chooser in the accessibility tree."""

    def chooser(self):
        """The portal's dialog and its Share and Cancel buttons, or None while none is shown."""
        for application in self.applications():
            if self.name(application) != PORTAL_APPLICATION:
                continue
            for window in self.children(application):
                if self.role(window) not in (atspi.ROLE_FRAME, atspi.ROLE_DIALOG) or \
                        not self.has_state(window, atspi.STATE_SHOWING):
                    continue
                buttons = self.buttons(window, ("Share", "Cancel"))
                if len(buttons) == 2:
                    return window, buttons
        return None

    def offered_rows(self, window):
        """(list, row) for every source the dialog offers."""
        return [(listing, row) for listing in self.descendants(window, atspi.ROLE_LIST)
                for row in self.children(listing) if self.role(row) == atspi.ROLE_LIST_ITEM]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--window", metavar="TITLE", help="the title of the window to share")
    choice.add_argument("--cancel", action="store_true", help="press Cancel instead")
    parser.add_argument("--timeout", type=float, default=20, help="seconds to wait (default 20)")
    parser.add_argument("--verbose", action="store_true", help="say what happens when")
    args = parser.parse_args()
    begin = time.monotonic()
    deadline = begin + args.timeout

    def step(what):
        if args.verbose:
            print(f"portal-dialog: {time.monotonic() - begin:.2f} s: {what}", file=sys.stderr,
                  flush=True)

    try:
        tree = Tree()
    except GLib.Error as error:
        session.fail(f"no accessibility bus: {error.message}")

    shown = tree.chooser()
    while shown is None and time.monotonic() < deadline:
        time.sleep(POLL_S)
        shown = tree.chooser()
    if shown is None:
        session.fail(f"no screen share dialog within {args.timeout:g} s")
    window, buttons = shown
    step("dialog shown")

    if args.cancel:
        if not atspi.press_until_gone(tree, window, buttons["Cancel"], deadline):
            session.fail("the dialog stayed after Cancel")
        step("cancelled")
        return

    # The shell fills the list a moment after the dialog maps.
    target, titles = None, []
    while target is None and time.monotonic() < deadline:
        rows = tree.offered_rows(window)
        titles = [tree.name(row) for _, row in rows]
        if args.window is not None:
            target = next((pair for pair, title in zip(rows, titles) if title == args.window), None)
        elif len(rows) == 1:
            target = rows[0]
        elif len(rows) > 1:
            break
        if target is None:
            time.sleep(POLL_S)
    if target is None:
        wanted = f'"{args.window}"' if args.window is not None else "a single window"
        session.fail(f"the dialog offers {titles or 'nothing'}, not {wanted}")

    listing, row = target
    if not tree.select(listing, tree.index_in_parent(row)):
        session.fail(f'could not choose "{tree.name(row)}"')
    step(f'chose "{tree.name(row)}"')
    if not atspi.press_until_gone(tree, window, buttons["Share"], deadline):
        session.fail("the dialog stayed after Share")
    step("shared")


if __name__ == "__main__":
    main()
