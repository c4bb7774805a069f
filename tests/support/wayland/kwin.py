"""KWin as a user's hands and eyes, for the KDE tools beside this file.

windows() asks KWin itself which windows it shows and where, through a KWin script that calls
back on the bus. FakePointer clicks through KWin's fake input protocol, which the session's
KWin offers every client (KWIN_WAYLAND_NO_PERMISSION_CHECKS); it speaks the Wayland wire
protocol itself, from the protocol's own description, so nothing needs building.
"""

import json
import os
import socket
import struct
import tempfile
import uuid
import xml.etree.ElementTree as ElementTree

import session

from gi.repository import Gio, GLib

KWIN = "org.kde.KWin"
FAKE_INPUT_XML = "/usr/share/plasma-wayland-protocols/fake-input.xml"
FAKE_INPUT = "org_kde_kwin_fake_input"
BTN_LEFT = 0x110
CALLBACK_INTERFACE = "com.kormaq.Test.KWinWindows"
CALLBACK_XML = f"""<node><interface name="{CALLBACK_INTERFACE}">
  <method name="Windows"><arg type="s" direction="in"/></method>
</interface></node>"""
# One JSON text of every window: caption, process id, KWin's id, where its surface lies, and
# whether it is active. With an id to activate first, the one that has it is raised and focused;
# with one to resize, the one that has it is asked to take that frame size (its program answers
# later).
SCRIPT = """
var wanted = %(activate)s;
var resize = %(resize)s;
var found = [];
var list = workspace.clientList();
for (var i = 0; i < list.length; ++i) {
    var w = list[i];
    if (wanted !== "" && w.internalId.toString() === wanted)
        workspace.activeClient = w;
    if (resize !== null && w.internalId.toString() === resize.id) {
        var f = w.frameGeometry;
        w.frameGeometry = {x: f.x, y: f.y, width: resize.width, height: resize.height};
    }
    var g = w.bufferGeometry;
    found.push({caption: w.caption, pid: w.pid, id: w.internalId.toString(), active: w.active,
                x: g.x, y: g.y, width: g.width, height: g.height});
}
callDBus(%(service)s, "/", %(interface)s, "Windows", JSON.stringify(found));
"""


class KWinError(Exception):
    pass


def windows(bus, activate="", resize=None, timeout_s=10):
    """KWin's windows as dicts (see SCRIPT); activates the one whose id is `activate` first, and
    asks the one whose id is resize["id"] to take the frame size resize["width"], ["height"]."""
    node = Gio.DBusNodeInfo.new_for_xml(CALLBACK_XML)
    answer = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        answer.append(parameters.unpack()[0])
        invocation.return_value(None)

    registration = bus.register_object("/", node.interfaces[0], on_call, None, None)
    name = f"kormaq_{uuid.uuid4().hex}"
    try:
        with tempfile.NamedTemporaryFile("w", suffix=".js", prefix="kormaq-kwin-") as script:
            script.write(SCRIPT % {"activate": json.dumps(activate), "resize": json.dumps(resize),
                                   "service": json.dumps(bus.get_unique_name()),
                                   "interface": json.dumps(CALLBACK_INTERFACE)})
            script.flush()
            try:
                script_id = session.call(bus, KWIN, "/Scripting", "org.kde.kwin.Scripting",
                                         "loadScript", "(ss)", (script.name, name))[0]
                if script_id < 0:
                    raise KWinError("KWin did not load the script")
                session.call(bus, KWIN, f"/{script_id}", "org.kde.kwin.Script", "run")
            except GLib.Error as error:
                raise KWinError(f"KWin's scripting: {error.message}") from error
            if not session.run_until(lambda: answer, timeout_s):
                raise KWinError(f"KWin's script did not answer within {timeout_s:g} s")
    finally:
        bus.unregister_object(registration)
        try:
            session.call(bus, KWIN, "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "(s)",
                         (name,))
        except GLib.Error:
            pass
    return json.loads(answer[0])


class FakePointer:
    """A pointer of this process's own on the session's KWin."""

    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(10)
        self.socket.connect(path)
        self.requests = self._request_opcodes()
        self.received = b""
        self.next_id = 2  # 1 is wl_display
        self.globals = {}
        self.registry = self._new_id()
        self._send(1, 1, self._uint(self.registry))  # wl_display.get_registry
        self.roundtrip()
        if FAKE_INPUT not in self.globals:
            raise KWinError(f"KWin offers no {FAKE_INPUT} "
                            "(started without KWIN_WAYLAND_NO_PERMISSION_CHECKS?)")
        name, version = self.globals[FAKE_INPUT]
        self.device = self._new_id()
        version = min(version, 4)
        if version < 3:
            raise KWinError(f"{FAKE_INPUT} version {version} has no absolute pointer motion")
        # wl_registry.bind with an untyped new id: interface, version, id.
        self._send(self.registry, 0, self._uint(name) + self._string(FAKE_INPUT)
                   + self._uint(version) + self._uint(self.device))
        self._request("authenticate", self._string("kormaq-tests"), self._string("tests"))
        self.roundtrip()

    def close(self):
        self.socket.close()

    @staticmethod
    def _request_opcodes():
        # A request's opcode is its place among the interface's requests.
        root = ElementTree.parse(FAKE_INPUT_XML).getroot()
        interface = next(i for i in root.iter("interface") if i.get("name") == FAKE_INPUT)
        requests = interface.iter("request")
        return {request.get("name"): opcode for opcode, request in enumerate(requests)}

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def _uint(value):
        return struct.pack("<I", value)

    @staticmethod
    def _fixed(value):
        return struct.pack("<i", round(value * 256))

    @staticmethod
    def _string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def _send(self, target, opcode, payload):
        header = struct.pack("<II", target, ((8 + len(payload)) << 16) | opcode)
        self.socket.sendall(header + payload)

    def _request(self, name, *arguments):
        self._send(self.device, self.requests[name], b"".join(arguments))

    def _read(self, count):
        while len(self.received) < count:
            chunk = self.socket.recv(4096)
            if not chunk:
                raise KWinError("KWin closed the connection")
            self.received += chunk

    def roundtrip(self):
        """Returns once KWin has handled every request so far; raises on a protocol error."""
        callback = self._new_id()
        self._send(1, 0, self._uint(callback))  # wl_display.sync
        while True:
            self._read(8)
            target, word = struct.unpack_from("<II", self.received)
            size, opcode = word >> 16, word & 0xFFFF
            self._read(size)
            body, self.received = self.received[8:size], self.received[size:]
            if target == 1 and opcode == 0:  # wl_display.error
                _, code, length = struct.unpack_from("<III", body)
                raise KWinError(f"Wayland error {code}: {body[12:12 + length - 1].decode()}")
            if target == self.registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                (version,) = struct.unpack_from("<I", body, 8 + length + (-length % 4))
                self.globals[interface] = (name, version)
            if target == callback and opcode == 0:  # wl_callback.done
                return

    def click(self, x, y):
        """A left click at (x, y) of the desktop."""
        self._request("pointer_motion_absolute", self._fixed(x), self._fixed(y))
        self.roundtrip()
        self._request("button", self._uint(BTN_LEFT), self._uint(1))
        self._request("button", self._uint(BTN_LEFT), self._uint(0))
        self.roundtrip()
