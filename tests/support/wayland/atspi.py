"""The accessibility tree of the session's programs, for the dialog tools beside this file.

Read over the AT-SPI D-Bus protocol itself: libatspi's caches go stale between dialogs, and with
them switched off its event handlers deadlock. A node is (bus name, object path).
"""

import time

import session

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
# AT-SPI's role numbers, state bits and coordinate types (AtspiRole, AtspiStateType, AtspiCoordType)
ROLE_DIALOG, ROLE_FRAME, ROLE_LABEL, ROLE_LIST, ROLE_LIST_ITEM = 16, 23, 29, 31, 32
ROLE_PUSH_BUTTON = 43
STATE_CHECKED, STATE_DEFUNCT, STATE_SENSITIVE, STATE_SHOWING = 4, 6, 24, 25
COORD_SCREEN = 0
POLL_S = 0.1


class Tree:
    """The session's accessibility bus."""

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

    def applications(self):
        return self.children(REGISTRY)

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

    def extents(self, node):
        """(x, y, width, height) as the program places it, or None."""
        reply = self._call(node, "org.a11y.atspi.Component", "GetExtents", "(u)", (COORD_SCREEN,))
        return tuple(reply[0]) if reply else None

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

    def buttons(self, window, labels):
        """{label: button} for the push buttons under window whose names hold one of labels."""
        found = {}
        for button in self.descendants(window, ROLE_PUSH_BUTTON):
            # GTK names Share "_Share Share": its mnemonic form, then its label.
            words = set(self.name(button).replace("_", "").split())
            for word in words & set(labels):
                found[word] = button
        return found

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
