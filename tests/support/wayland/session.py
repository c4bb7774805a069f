"""The Wayland test session, for the tools beside this file.

The file that KORMAQ_WAYLAND_ENV names (NAME=value lines, written by scripts/services.sh)
replaces this process's session variables before anything connects, so the tools reach the
headless GNOME session's bus and PipeWire even when run from the X11 test shell. Without
KORMAQ_WAYLAND_ENV the process's own session is used.
"""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def _load_environment():
    path = os.environ.get("KORMAQ_WAYLAND_ENV")
    if not path:
        return
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            name, sep, value = line.rstrip("\n").partition("=")
            if sep and name:
                os.environ[name] = value
    os.environ.pop("DISPLAY", None)


_load_environment()


def fail(message):
    """Ends the tool with status 2 and says why."""
    print(f"{os.path.basename(sys.argv[0])}: {message}", file=sys.stderr, flush=True)
    sys.exit(2)


def bus():
    """A connection of this process's own to the session's bus."""
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if not address:
        fail("no session bus (DBUS_SESSION_BUS_ADDRESS)")
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def call(connection, destination, path, interface, method, signature=None, args=None,
         timeout_ms=10000):
    parameters = GLib.Variant(signature, args) if signature else None
    reply = connection.call_sync(destination, path, interface, method, parameters, None,
                                 Gio.DBusCallFlags.NONE, timeout_ms, None)
    return reply.unpack() if reply is not None else ()


def get_property(connection, destination, path, interface, name):
    return call(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                "(ss)", (interface, name))[0]


def run_until(condition, timeout_s):
    """Dispatches GLib events until condition() holds or timeout_s passes; returns condition()."""
    context = GLib.MainContext.default()
    deadline = GLib.get_monotonic_time() + int(timeout_s * 1e6)
    while not condition() and GLib.get_monotonic_time() < deadline:
        # A short timer bounds each blocking iteration, so the deadline is kept.
        timer = GLib.timeout_add(50, lambda: False)
        context.iteration(True)
        if context.find_source_by_id(timer):
            GLib.source_remove(timer)
    return condition()
