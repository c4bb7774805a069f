#!/usr/bin/python3
"""GStreamer's x264 pipeline on a window shared through the ScreenCast portal.

  portal-gst.py --output FILE.mp4 [--size WxH] [--window TITLE] [--seconds N] [--warmup S]
                [--cores LIST] [--vbv-buffer-ms MS]
                [--restore-token TOKEN] [--preset NAME] [--x264-options OPTS] [--watch NAME=PID]...

Opens a portal session of its own for one window, as the capture pipeline does (types window,
cursor embedded where offered, persist mode 2, the restore token if given), answers GNOME's dialog
with portal-dialog.py should the desktop show one, then runs
  taskset -c CORES gst-launch-1.0 -e pipewiresrc fd=FD path=NODE do-timestamp=true
    [! videocrop right=R bottom=B] ! videoconvert ! video/x-raw,format=I420 ! x264enc ...
    ! video/x-h264,profile=high ! h264parse ! mp4mux ! filesink
with the portal's PipeWire descriptor. Once pictures reach the file and S more seconds have
passed, it measures gst-launch's CPU (utime+stime from /proc) over N seconds, then ends the
pipeline with an end of stream. Prints NAME=value lines: cpu_per_s over the measured span,
cpu_total_s and wall_s for the whole process (the last of its attempts), peak_rss_kib, attempts,
the stream's node and size, whether a dialog was shown, the new restore token, and NAME_per_s
for every --watch process over the same span. Exit status 0 on success, 2 with a message
otherwise.
"""

import argparse
import contextlib
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tests", "support", "wayland")
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, TOOLS)
import session  # noqa: E402  first: it sets up the session's environment for the bus

from gi.repository import Gio, GLib  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SOURCE_WINDOW = 2
CURSOR_EMBEDDED = 2
PERSIST_UNTIL_REVOKED = 2
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the whole process, in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Portal:
    """One ScreenCast session; each request waits for its Response signal."""

    def __init__(self, timeout_s):
        self.bus = session.bus()
        self.timeout_s = timeout_s
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.serial = 0
        self.session_handle = None

    def properties(self):
        return session.call(self.bus, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties",
                            "GetAll", "(s)", (SCREEN_CAST,))[0]

    def request(self, method, signature, args, options, waiting=None):
        """Calls method with options (a handle token added) and returns its (response, results).

        While the answer is awaited, waiting() runs every iteration; it may raise to give up."""
        self.serial += 1
        token = f"kormaq_bench_{os.getpid()}_{self.serial}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answers = []
        subscription = self.bus.signal_subscribe(
            None, REQUEST, "Response", path, None, Gio.DBusSignalFlags.NONE,
            lambda *signal_args: answers.append(signal_args[5].unpack()))
        try:
            options = dict(options, handle_token=GLib.Variant("s", token))
            session.call(self.bus, PORTAL, PORTAL_PATH, SCREEN_CAST, method, signature,
                         args + (options,))
            deadline = time.monotonic() + self.timeout_s
            while not answers and time.monotonic() < deadline:
                session.run_until(lambda: answers, 0.1)
                if waiting:
                    waiting()
            if not answers:
                session.fail(f"the portal did not answer {method} within {self.timeout_s:g} s")
            return answers[0]
        finally:
            self.bus.signal_unsubscribe(subscription)

    def create(self):
        response, results = self.request(
            "CreateSession", "(a{sv})", (),
            {"session_handle_token": GLib.Variant("s", f"kormaq_bench_{os.getpid()}")})
        if response != 0 or "session_handle" not in results:
            session.fail(f"the portal created no session (response {response})")
        self.session_handle = results["session_handle"]

    def select(self, restore_token):
        available = self.properties()
        options = {"types": GLib.Variant("u", SOURCE_WINDOW),
                   "multiple": GLib.Variant("b", False)}
        if available.get("AvailableCursorModes", 0) & CURSOR_EMBEDDED:
            options["cursor_mode"] = GLib.Variant("u", CURSOR_EMBEDDED)
        if available.get("version", 0) >= 4:
            options["persist_mode"] = GLib.Variant("u", PERSIST_UNTIL_REVOKED)
            if restore_token:
                options["restore_token"] = GLib.Variant("s", restore_token)
        response, _ = self.request("SelectSources", "(oa{sv})", (self.session_handle,), options)
        if response != 0:
            session.fail(f"the portal refused the sources (response {response})")

    def start(self, waiting):
        response, results = self.request("Start", "(osa{sv})", (self.session_handle, ""), {},
                                         waiting)
        if response != 0:
            session.fail(f"no window was shared (response {response})")
        streams = results.get("streams") or []
        if not streams:
            session.fail("the portal shared no stream")
        node, properties = streams[0]
        return node, properties.get("size"), results.get("restore_token", "")

    def open_remote(self):
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, SCREEN_CAST, "OpenPipeWireRemote",
            GLib.Variant("(oa{sv})", (self.session_handle, {})), None, Gio.DBusCallFlags.NONE,
            10000, None, None)
        return fds.get(reply.unpack()[0])  # a descriptor of our own, without close-on-exec

    def close(self):
        if self.session_handle:
            try:
                session.call(self.bus, PORTAL, self.session_handle,
                             "org.freedesktop.portal.Session", "Close")
            except GLib.Error:
                pass  # gone with its stream already
            self.session_handle = None


class Dialog:
    """portal-dialog.py, answering the chooser if the desktop shows one."""

    def __init__(self, title, timeout_s):
        command = [sys.executable, os.path.join(TOOLS, "portal-dialog.py"), "--timeout",
                   str(timeout_s)]
        if title is not None:
            command += ["--window", title]
        self.process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)

    def check(self):
        status = self.process.poll()
        if status not in (None, 0):
            session.fail(f"the dialog was not answered: {self.process.stderr.read().strip()}")

    def finish(self):
        """True when the dialog was shown and answered; stops the tool if none came."""
        try:
            # Once the dialog has gone the tool ends within a second.
            return self.process.wait(3) == 0
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()
            return False


def wait_for_pictures(process, path, timeout_s):
    """True once the muxer has written picture data (mp4mux writes it as it goes), False when
    the pipeline ended first."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            if os.path.getsize(path) > 64 * 1024:
                return True
        except OSError:
            pass
        time.sleep(0.05)
    session.fail(f"no picture reached {path} within {timeout_s:g} s")


def start_pipeline(portal, node, stream_size, args, attempts=3):
    """gst-launch-1.0 running, with pictures for args.warmup seconds: (process, attempt, start).

    pipewiresrc stamps the first pictures of a stream with the time they were taken, which may
    come before the pipeline started: several turn 0 and mp4mux then stops with "Buffer has no
    PTS" at once. A pipeline that ends within its first seconds is started again."""
    for attempt in range(1, attempts + 1):
        fd = portal.open_remote()
        started = time.monotonic()
        try:
            process = subprocess.Popen(pipeline(fd, node, stream_size, args), pass_fds=(fd,))
        finally:
            os.close(fd)
        if wait_for_pictures(process, args.output, 20):
            time.sleep(args.warmup)
            if process.poll() is None:
                return process, attempt, started
        process.wait()
        with contextlib.suppress(FileNotFoundError):
            os.remove(args.output)
        print(f"portal-gst: gst-launch-1.0 ended at its start (status {process.returncode}); "
              "again", file=sys.stderr, flush=True)
    session.fail(f"gst-launch-1.0 ended within its first seconds {attempts} times")


def reap(process, timeout_s):
    """Waits for the process to end: its exit status and its resource usage, start to end."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage
        time.sleep(0.05)
    session.fail(f"gst-launch-1.0 did not finish its file within {timeout_s:g} s")


def pipeline(fd, node, stream_size, args):
    # GNOME streams a window as a picture of the monitor's size with the window in its top left
    # corner and a crop region in each buffer's metadata, which no GStreamer element applies:
    # videocrop cuts the window out.
    crop = []
    if args.size and stream_size:
        width, height = (int(n) for n in args.size.split("x"))
        right, bottom = stream_size[0] - width, stream_size[1] - height
        if right < 0 or bottom < 0:
            session.fail(f"the stream ({stream_size[0]}x{stream_size[1]}) is smaller than "
                         f"{args.size}")
        if right or bottom:
            crop = ["videocrop", f"right={right}", f"bottom={bottom}", "!"]
    encoder = [
        "x264enc", "tune=zerolatency", f"speed-preset={args.preset}", "key-int-max=30",
        "bframes=0", "bitrate=8000", f"vbv-buf-capacity={args.vbv_buffer_ms}"]
    if args.x264_options:
        encoder.append(f"option-string={args.x264_options}")
    return ["taskset", "-c", args.cores, "gst-launch-1.0", "-e", "-q",
            "pipewiresrc", f"fd={fd}", f"path={node}", "do-timestamp=true", "!", *crop,
            "videoconvert", "!", "video/x-raw,format=I420", "!", *encoder, "!",
            "video/x-h264,profile=high", "!", "h264parse", "!", "mp4mux", "!",
            "filesink", f"location={args.output}"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window", metavar="TITLE",
                        help="the title to choose in the dialog (default: the only window)")
    parser.add_argument("--output", required=True, metavar="FILE")
    parser.add_argument("--size", metavar="WxH", help="the window's size, to crop the stream to")
    parser.add_argument("--seconds", type=float, default=20, help="measured span (default 20)")
    parser.add_argument("--warmup", type=float, default=2,
                        help="seconds of pictures before the measured span (default 2)")
    parser.add_argument("--cores", default="0,1", help="taskset's core list (default 0,1)")
    parser.add_argument("--restore-token", default="",
                        help="a token from an earlier share of the same window")
    parser.add_argument("--preset", default="superfast", help="x264's speed preset")
    parser.add_argument("--x264-options", default="", help="x264enc's option-string")
    parser.add_argument("--vbv-buffer-ms", type=int, default=600,
                        help="x264enc's vbv-buf-capacity; 0 turns the VBV off (default 600)")
    parser.add_argument("--watch", action="append", default=[], metavar="NAME=PID",
                        help="also report this process's CPU over the measured span")
    parser.add_argument("--timeout", type=float, default=60, help="seconds for the portal")
    parser.add_argument("--verbose", action="store_true", help="say what happens when")
    args = parser.parse_args()
    started = time.monotonic()

    def step(what):
        if args.verbose:
            print(f"portal-gst: {time.monotonic() - started:.2f} s: {what}", file=sys.stderr,
                  flush=True)

    watched = [tuple(item.split("=", 1)) for item in args.watch]

    portal = Portal(args.timeout)
    dialog = process = None
    try:
        portal.create()
        portal.select(args.restore_token)
        step("session created, sources selected")
        dialog = Dialog(args.window, args.timeout * 0.8)
        node, size, token = portal.start(dialog.check)
        shown = dialog.finish()
        step(f"node {node} shared ({'with' if shown else 'without'} the dialog)")
        process, attempts, begin = start_pipeline(portal, node, size, args)
        step(f"pipeline running (attempt {attempts}); measuring")
        cpu0 = cpu_seconds(process.pid)
        others0 = [cpu_seconds(pid) for _, pid in watched]
        span0 = time.monotonic()
        time.sleep(args.seconds)
        cpu1 = cpu_seconds(process.pid)
        others1 = [cpu_seconds(pid) for _, pid in watched]
        span = time.monotonic() - span0
        rss = peak_rss_kib(process.pid)
        process.send_signal(signal.SIGINT)  # -e: an end of stream, so mp4mux writes its index
        status, usage = reap(process, 30)
        wall = time.monotonic() - begin
        total = usage.ru_utime + usage.ru_stime
        if status != 0:
            session.fail(f"gst-launch-1.0 ended with status {status}")
    finally:
        for child in (dialog.process if dialog else None, process):
            if child and child.poll() is None:
                child.kill()
                child.wait()
        portal.close()

    width, height = size if size else (0, 0)
    print(f"stream_node={node}")
    print(f"stream_size={width}x{height}")
    print(f"dialog_shown={'yes' if shown else 'no'}")
    print(f"restore_token={token}")
    print(f"attempts={attempts}")
    print(f"span_s={span:.3f}")
    print(f"cpu_per_s={(cpu1 - cpu0) / span:.3f}")
    print(f"cpu_total_s={total:.3f}")
    print(f"wall_s={wall:.3f}")
    print(f"peak_rss_kib={rss}")
    for (name, _), before, after in zip(watched, others0, others1):
        print(f"{name}_per_s={(after - before) / span:.3f}")


if __name__ == "__main__":
    main()
