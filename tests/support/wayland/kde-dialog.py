#!/usr/bin/python3
"""Answers KDE's screen share dialog: kde-dialog.py [--window TITLE | --cancel]

Waits (at most --timeout seconds, default 40) until xdg-desktop-portal-kde shows its chooser,
then picks the window titled TITLE (or the only one offered) and presses Share, or presses
Cancel. Ends once the dialog has gone. Exit status 0 when answered, 2 with a message otherwise.

The dialog and its buttons are found and pressed through its accessibility tree (the session
starts the portal with Qt's accessibility on). A window's card there offers no action, so it is
clicked as a user would: KWin says where the dialog lies, the tree where the card lies in it,
and KWin's fake input clicks; the tree then shows the card checked. The session's portal runs in
the C locale, so the buttons are "Share" and "Cancel".
"""

import argparse
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import session  # noqa: E402  first: it sets up the session's environment for the bus
import atspi  # noqa: E402
import kwin  # noqa: E402

from gi.repository import GLib  # noqa: E402

PORTAL_APPLICATION = "xdg-desktop-portal-kde"
# How long a click may take to show in the tree before it counts as missed.
CLICK_SETTLE_S = 5


class Tree(atspi.Tree):
    """KDE's chooser in the accessibility tree."""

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

    def offered_cards(self, window):
        """(card, title) for every window the dialog offers: a list item labelled with the title."""
        cards = []
        for card in self.descendants(window, atspi.ROLE_LIST_ITEM):
            labels = [self.name(label) for label in self.descendants(card, atspi.ROLE_LABEL)]
            cards.append((card, next((label for label in labels if label), "")))
        return cards


def dialog_in_kwin(tree, window, bus):
    """KWin's window showing the dialog: the one of the dialog's size whose caption starts with
    the dialog's title (KWin adds the program's name); None while there is not exactly one."""
    extents = tree.extents(window)
    if not extents:
        return None
    title = tree.name(window)
    matches = [w for w in kwin.windows(bus) if w["caption"].startswith(title)
               and (w["width"], w["height"]) == (extents[2], extents[3])]
    return matches[0] if len(matches) == 1 else None


def settled_extents(tree, node):
    """The node's extents once two readings agree (the dialog lays its cards out after it
    maps), or None."""
    previous = None
    for _ in range(50):
        current = tree.extents(node)
        if current and current == previous and current[2] > 0 and current[3] > 0:
            return current
        previous = current
        time.sleep(atspi.POLL_S)
    return None


def click_until_checked(tree, window, card, deadline, step):
    """Clicks the card until the tree shows it checked. A click toggles it, so the next one
    waits long enough for the first to show even on a busy machine."""
    bus = session.bus()
    pointer = kwin.FakePointer()
    try:
        while time.monotonic() < deadline:
            if tree.has_state(card, atspi.STATE_CHECKED):
                return True
            placed = dialog_in_kwin(tree, window, bus)
            frame, extents = tree.extents(window), settled_extents(tree, card)
            if not placed or not frame or not extents:
                step("the dialog is not in place yet")
                time.sleep(atspi.POLL_S)
                continue
            # Raised first, so that the click lands on it and not on a window above it.
            kwin.windows(bus, activate=placed["id"])
            x = placed["x"] + extents[0] - frame[0] + extents[2] / 2
            y = placed["y"] + extents[1] - frame[1] + extents[3] / 2
            pointer.click(x, y)
            step(f"clicked at {x:g}, {y:g}")
            settle = time.monotonic() + CLICK_SETTLE_S
            while time.monotonic() < min(settle, deadline):
                if tree.has_state(card, atspi.STATE_CHECKED):
                    return True
                time.sleep(atspi.POLL_S)
        return False
    finally:
        pointer.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--window", metavar="TITLE", help="the title of the window to share")
    choice.add_argument("--cancel", action="store_true", help="press Cancel instead")
    # Its QML dialog takes a while to load on a busy machine.
    parser.add_argument("--timeout", type=float, default=40, help="seconds to wait (default 40)")
    parser.add_argument("--verbose", action="store_true", help="say what happens when")
    args = parser.parse_args()
    begin = time.monotonic()
    deadline = begin + args.timeout

    def step(what):
        if args.verbose:
            print(f"kde-dialog: {time.monotonic() - begin:.2f} s: {what}", file=sys.stderr,
                  flush=True)

    try:
        tree = Tree()
    except GLib.Error as error:
        session.fail(f"no accessibility bus: {error.message}")

    shown = tree.chooser()
    while shown is None and time.monotonic() < deadline:
        time.sleep(atspi.POLL_S)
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

    # The dialog lists windows as KWin reports them, so a window that maps late comes later.
    target, titles = None, []
    while target is None and time.monotonic() < deadline:
        cards = tree.offered_cards(window)
        titles = [title for _, title in cards]
        if args.window is not None:
            target = next((card for card, title in cards if title == args.window), None)
        elif len(cards) == 1:
            target = cards[0][0]
        elif len(cards) > 1:
            break
        if target is None:
            time.sleep(atspi.POLL_S)
    if target is None:
        wanted = f'"{args.window}"' if args.window is not None else "a single window"
        session.fail(f"the dialog offers {titles or 'nothing'}, not {wanted}")

    try:
        if not click_until_checked(tree, window, target, deadline, step):
            session.fail(f"clicking the card did not choose it within {args.timeout:g} s")
    except (kwin.KWinError, OSError) as error:
        session.fail(f"could not click the card: {error}")
    step("chose the window")
    if not atspi.press_until_gone(tree, window, buttons["Share"], deadline):
        session.fail("the dialog stayed after Share")
    step("shared")


if __name__ == "__main__":
    main()
