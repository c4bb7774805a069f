#!/usr/bin/python3
"""Answers GNOME's screen share dialog: portal-dialog.py [--window TITLE | --cancel]

Waits (at most --timeout seconds) until xdg-desktop-portal-gnome shows its chooser, then picks
the window titled TITLE (or the only one offered) and presses Share, or presses Cancel. Ends once
the dialog has gone. Exit status 0 when answered, 2 with a message otherwise.

The dialog is found and pressed through its accessibility tree, by the names GTK gives its
widgets, so nothing depends on where the compositor placed it or which widget has the focus.
The tree is read over the AT-SPI D-Bus protocol itself: libatspi's caches go stale between
dialogs, and with them switched off its event handlers deadlock. The session's portal runs in
the C locale, so the buttons are "Share" and "Cancel".
"""

import argparse
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import session  # noqa: E402  first: it sets up the session's environment for the bus

from gi.repository import Gio, GLib

PORTAL_APPLICATION = "xdg-desktop-portal-gnome"
ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
# AT-SPI's role numbers and state bits (AtspiRole, AtspiStateType)
ROLE_DIALOG, ROLE_FRAME, ROLE_LIST, ROLE_LIST_ITEM, ROLE_PUSH_BUTTON = 16, 23, 31, 32, 43
STATE_DEFUNCT, STATE_SENSITIVE, STATE_SHOWING = 6, 24, 25
POLL_S = 0.1


class Tree:
    """The accessibility bus; a node is (bus name, object path)."""

    def __init__(self):
        address = session.call(session.bus(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress")[0]
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def _call(self, node, interface, method, signature=None, args=None):
        try:
            return session.call(self.bus, node[0], node[1], interface, method, signature, args,
                                timeout_ms=5000)
        except GLib.Error:
            return None  # the widget went away meanwhile

    def children(self, node):
        reply = self._call(node, ACCESSIBLE, "GetChildren")
        return [tuple(child) for child in reply[0]] if reply else []

    def name(self, node):
        try:
            return session.get_property(self.bus, node[0], node[1], ACCESSIBLE, "Name")
        except GLib.Error:
            return ""

    def role(self, node):
        reply = self._call(node, ACCESSIBLE, "GetRole")
        return reply[0] if reply else None

    def has_state(self, node, state):
        reply = self._call(node, ACCESSIBLE, "GetState")
        if not reply:
            return state == STATE_DEFUNCT
        words = reply[0]
        return bool(words[state // 32] & (1 << (state % 32))) if state // 32 < len(words) else False

    def index_in_parent(self, node):
        reply = self._call(node, ACCESSIBLE, "GetIndexInParent")
        return reply[0] if reply else -1

    def press(self, node):
        return bool(self._call(node, "org.a11y.atspi.Action", "DoAction", "(i)", (0,)))

    def select(self, listing, index):
        reply = self._call(listing, "org.a11y.atspi.Selection", "SelectChild", "(i)", (index,))
        return bool(reply and reply[0])

    def descendants(self, node, role):
        found = []
        pending = [node]
        while pending:
            current = pending.pop()
            if self.role(current) == role:
                found.append(current)
            pending.extend(reversed(self.children(current)))
        return found

    def chooser(self):
        """The portal's dialog and its Share and Cancel buttons, or None while none is shown."""
        for application in self.children(REGISTRY):
            if self.name(application) != PORTAL_APPLICATION:
                continue
            for window in self.children(application):
                if self.role(window) not in (ROLE_FRAME, ROLE_DIALOG) or \
                        not self.has_state(window, STATE_SHOWING):
                    continue
                buttons = {}
                for button in self.descendants(window, ROLE_PUSH_BUTTON):
                    # GTK names Share "_Share Share": its mnemonic form, then its label.
                    words = set(self.name(button).replace("_", "").split())
                    for word in words & {"Share", "Cancel"}:
                        buttons[word] = button
                if len(buttons) == 2:
                    return window, buttons
        return None

    def offered_rows(self, window):
        """(list, row) for every source the dialog offers."""
        return [(listing, row) for listing in self.descendants(window, ROLE_LIST)
                for row in self.children(listing) if self.role(row) == ROLE_LIST_ITEM]

    def gone(self, window):
        return self.has_state(window, STATE_DEFUNCT) or not self.has_state(window, STATE_SHOWING)


def press_until_gone(tree, window, button, deadline):
    # Share turns sensitive a moment after the choice; a press before that does nothing.
    while time.monotonic() < deadline:
        if tree.has_state(button, STATE_SENSITIVE):
            tree.press(button)
        settle = time.monotonic() + 1
        while time.monotonic() < min(settle, deadline):
            if tree.gone(window):
                return True
            time.sleep(POLL_S)
    return False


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
        if not press_until_gone(tree, window, buttons["Cancel"], deadline):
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
    if not press_until_gone(tree, window, buttons["Share"], deadline):
        session.fail("the dialog stayed after Share")
    step("shared")


if __name__ == "__main__":
    main()
