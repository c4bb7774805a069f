"""Clicks a notification in GNOME Shell's message list: notification.py TEXT

Opens the message list with a click on the clock in the top bar, waits until the notification
showing TEXT (its title or body) is on the screen, and clicks it, as a user does to take its
default action, then closes the list again. Both are found in the shell's accessibility tree, which tells where they are;
the pointer is moved through mutter's remote desktop, first into the bottom right corner (the
top left one would open the overview), then by the distance to the target. Exit status 0 when clicked, 2 with a message otherwise.
"""

import argparse
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import session  # noqa: E402  first: it sets up the session's environment for the bus
import atspi  # noqa: E402

from gi.repository import GLib  # noqa: E402

REGISTRY = atspi.REGISTRY
REMOTE = "org.gnome.Mutter.RemoteDesktop"
BUTTON_LEFT = 0x110
KEY_ESCAPE = 0xff1b
CLOCK_COLON = "\u2236"  # the shell writes the time with the ratio sign
POLL_S = 0.2


class Shell(atspi.Tree):
    """GNOME Shell's part of the accessibility tree."""

    def on_screen(self, node):
        """(x, y, width, height) while the node is drawn, else None."""
        box = self.extents(node)
        return box if box and box[2] > 0 and box[3] > 0 and box[0] >= 0 and box[1] >= 0 else None

    def screen(self):
        """(width, height) of the shell's stage."""
        for application in self.children(REGISTRY):
            if self.name(application) == "gnome-shell":
                for window in self.children(application):
                    box = self.on_screen(window)
                    if box:
                        return box[2], box[3]
        return None

    def first(self, accept):
        """The first node below GNOME Shell whose name accept() takes and that is drawn."""
        pending = [a for a in self.children(REGISTRY) if self.name(a) == "gnome-shell"]
        while pending:
            node = pending.pop()
            if accept(self.name(node)):
                box = self.on_screen(node)
                if box:
                    return box
            pending.extend(self.children(node))
        return None


class Pointer:
    def __init__(self, screen):
        self.screen = screen
        self.bus = session.bus()
        self.path = session.call(self.bus, REMOTE, "/org/gnome/Mutter/RemoteDesktop", REMOTE,
                                 "CreateSession")[0]
        self._session("Start")

    def _session(self, method, signature=None, args=None):
        return session.call(self.bus, REMOTE, self.path, REMOTE + ".Session", method, signature,
                            args)

    def click(self, box):
        x, y, width, height = box
        corner_x, corner_y = self.screen[0] - 1, self.screen[1] - 1
        self._session("NotifyPointerMotionRelative", "(dd)", (100000.0, 100000.0))
        time.sleep(0.1)
        self._session("NotifyPointerMotionRelative", "(dd)",
                      (float(x + width // 3 - corner_x), float(y + height // 2 - corner_y)))
        time.sleep(0.3)
        self._session("NotifyPointerButton", "(ib)", (BUTTON_LEFT, True))
        self._session("NotifyPointerButton", "(ib)", (BUTTON_LEFT, False))

    def escape(self):
        """Closes whatever menu the shell shows (nothing else happens without one)."""
        self._session("NotifyKeyboardKeysym", "(ub)", (KEY_ESCAPE, True))
        self._session("NotifyKeyboardKeysym", "(ub)", (KEY_ESCAPE, False))
        time.sleep(0.3)

    def close(self):
        self._session("Stop")


def wait_for(function, timeout_s):
    deadline = time.monotonic() + timeout_s
    while True:
        result = function()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(POLL_S)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("text", help="the notification's title or body")
    parser.add_argument("--timeout", type=float, default=15, help="seconds to wait (default 15)")
    args = parser.parse_args()
    try:
        shell = Shell()
        screen = shell.screen()
        if not screen:
            session.fail("GNOME Shell shows no stage")
        pointer = Pointer(screen)
    except GLib.Error as error:
        session.fail(f"no accessibility bus or remote desktop: {error.message}")
    try:
        clock = wait_for(lambda: shell.first(lambda name: CLOCK_COLON in name), args.timeout)
        if not clock:
            session.fail("no clock in the top bar")
        # The clock toggles the list: it must open it, not close one left open.
        pointer.escape()
        pointer.click(clock)
        shown = wait_for(lambda: shell.first(lambda name: name == args.text), args.timeout)
        if not shown:
            session.fail(f"no notification showing \"{args.text}\" in the message list")
        pointer.click(shown)
        pointer.escape()  # the list stays open after a click: leave the desktop as found
    finally:
        pointer.close()


if __name__ == "__main__":
    main()
