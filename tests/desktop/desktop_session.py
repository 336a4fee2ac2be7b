#!/usr/bin/env python3
"""Drives the real orvik-updater as a user would, in a private desktop session.

Usage: desktop_session.py {smoke|update} BUILD_DIR OUT_DIR [options]

Every run starts its own Xvfb, openbox, session bus, accessibility bus, JACK
server (dummy driver) and orvik-midi-receiver, so nothing of the machine's own
desktop or MIDI setup is used or changed; CTest runs it under
tests/private-shm.sh, so that the server and its clients have a /dev/shm of
their own too, which servers killed before cannot fill. The window is read
through the accessibility bus and operated with real pointer clicks and key
presses (xdotool); the bytes that arrive at the receiver are compared with
the file.

  smoke   the window starts, lists the receiver's port, closes with status 0
  update  a whole update with an .ofw container, then with a .syx dump
  server-dies  the JACK server is killed mid-transfer: the port-gone box,
          no "Done", and the program still closes with status 0

Exit status 0 on success; otherwise the reason is printed and a screenshot of
the screen at the time of the failure is left in OUT_DIR.
"""

import argparse
import os
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Debian's python3-pyatspi is installed for Debian's interpreter only; a
# python3 found first on PATH (pyenv, venv) may not see it.
try:
    import gi  # noqa: F401

    gi.require_version("Atspi", "2.0")
    # Adds queryText and queryValue to the accessibles of Atspi.
    import pyatspi  # noqa: F401
except (ImportError, ValueError):
    _debian_python = "/usr/bin/python3"
    if (
        os.path.realpath(sys.executable) != os.path.realpath(_debian_python)
        and os.access(_debian_python, os.X_OK)
        and not os.environ.get("ORVIK_DESKTOP_REEXEC")
    ):
        os.environ["ORVIK_DESKTOP_REEXEC"] = "1"
        os.execv(_debian_python, [_debian_python] + sys.argv)
    print(
        "FAIL: pyatspi cannot be imported (Debian packages python3-pyatspi, gir1.2-atspi-2.0)",
        file=sys.stderr,
    )
    sys.exit(1)

from gi.repository import Atspi, GLib  # noqa: E402

# ---------------------------------------------------------------------------
# What the program shows

TITLE = "Orvik Updater v.1.0"
APP_NAME = "orvik-updater"
CHOOSER_TITLE = "Select the file to load"
DEFAULT_KEY = "BrightMarbleCove"
HEADER_TEXT = "Orvik test firmware 1.0"
HEADER_SIZE = 64
SEND_INTERVAL_S = 0.8
SEND_LABEL = "SEND MIDI"
SENDING_TEXT = "Sending MIDI... Don't touch anything!"
PROGRESS_RE = re.compile(r"^Sent (\d+)/(\d+) bytes \((\d+)%\)$")
# The text a plain dump shows in place of a container's header.
DUMP_HEADER_TEXT = "OK"

# Tools the session needs, with the Debian package that has each.
TOOLS = {
    "Xvfb": "xvfb",
    "openbox": "openbox",
    "xdotool": "xdotool",
    "xprop": "x11-utils",
    "import": "imagemagick",
    "dbus-daemon": "dbus",
    "jackd": "jackd2",
    "jack_wait": "jackd2",
}

SCREEN = "1024x768x24"
START = time.monotonic()


class Failure(Exception):
    """A check of the scenario failed; the text says which and why."""


class NotReady(Exception):
    """What is looked for is not there yet; wait_for asks again."""


def log(text):
    print(f"[{time.monotonic() - START:6.2f}s] {text}", flush=True)


def wait_for(what, probe, timeout, interval=0.05):
    """Calls probe() until it returns something true, or fails after timeout.

    what names the awaited thing in the failure; a callable is asked then, so
    that it can tell the state at the end of the wait.
    """
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except Failure:
            raise
        except Exception as exc:  # the widget tree moves while it is read
            last = None
            error = exc
        else:
            error = None
        if last:
            return last
        if time.monotonic() >= deadline:
            detail = f" ({error})" if error else ""
            if callable(what):
                what = what()
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


# ---------------------------------------------------------------------------
# Test data


def rc4(key, data):
    """Plain RC4, no bytes dropped: what enciphers the firmware containers."""
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, byte in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[n] = byte ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


# A wrong cipher here would make the container test prove nothing.
assert rc4(b"Key", b"Plaintext").hex() == "bbf316e8d940af0ad3"


def sysex(kind, body_len, seed):
    """One SysEx message of the non-commercial id 7D with 7-bit data."""
    body = bytes((seed + n * 7 + n // 13) & 0x7F for n in range(body_len))
    return bytes([0xF0, 0x7D, kind]) + body + bytes([0xF7])


def split_messages(stream):
    """The stream cut after each F7, as the program sends it."""
    out, start = [], 0
    for n, byte in enumerate(stream):
        if byte == 0xF7:
            out.append(stream[start : n + 1])
            start = n + 1
    if start < len(stream):
        out.append(stream[start:])
    return out


def make_files(work, key):
    """Writes firmware.ofw and dump.syx; returns [(path, header text, plain stream)]."""
    ofw_plain = b"".join(
        [sysex(0x01, 12, 3), sysex(0x02, 420, 11), sysex(0x03, 1000, 29),
         sysex(0x04, 1, 0x7F), sysex(0x05, 250, 64)]
    )
    header = HEADER_TEXT.encode("ascii").ljust(HEADER_SIZE, b"\0")
    ofw = os.path.join(work, "firmware.ofw")
    with open(ofw, "wb") as f:
        f.write(header + rc4(key, ofw_plain))

    syx_plain = b"".join([sysex(0x11, 5, 1), sysex(0x12, 300, 40), sysex(0x13, 640, 90)])
    syx = os.path.join(work, "dump.syx")
    with open(syx, "wb") as f:
        f.write(syx_plain)
    return [(ofw, HEADER_TEXT, ofw_plain), (syx, DUMP_HEADER_TEXT, syx_plain)]


# ---------------------------------------------------------------------------
# The private session


class Session:
    """Starts and stops the processes of one desktop session."""

    def __init__(self, out_dir, scenario):
        self.out_dir = out_dir
        self.scenario = scenario
        self.work = tempfile.mkdtemp(prefix="orvik-desktop-")
        self.token = secrets.token_hex(6)
        self.jack_name = "orvik" + self.token
        self.procs = []  # (name, Popen, log path), in start order
        self.closing = threading.Lock()
        self.closed = False
        self.shm_before = set(os.listdir("/dev/shm")) if os.path.isdir("/dev/shm") else set()
        self.env = self._private_env()

    def _private_env(self):
        env = dict(os.environ)
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        # The file chooser writes recent files, GTK and openbox their state:
        # all of it goes to the private home, none to the user's.
        env.update(
            HOME=home,
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
            XDG_RUNTIME_DIR=runtime,
            GSETTINGS_BACKEND="memory",
            GDK_BACKEND="x11",
            LANG="C.UTF-8",
            LC_ALL="C.UTF-8",
            JACK_DEFAULT_SERVER=self.jack_name,
            JACK_NO_START_SERVER="1",
            # Marks every process of this session, also those that others start.
            ORVIK_DESKTOP_SESSION=self.token,
        )
        # The accessibility bridge must load; a desktop of the caller must not be used.
        # This script's own accessibility client must not find it either.
        for name in ("NO_AT_BRIDGE", "WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "AT_SPI_BUS_ADDRESS", "GTK_MODULES", "XAUTHORITY", "SESSION_MANAGER"):
            env.pop(name, None)
            os.environ.pop(name, None)
        return env

    def log_path(self, name):
        return os.path.join(self.work, name + ".log")

    def start(self, name, argv, **kwargs):
        path = self.log_path(name)
        logf = open(path, "wb")
        try:
            proc = subprocess.Popen(
                argv, env=self.env, stdin=subprocess.DEVNULL,
                stdout=kwargs.pop("stdout", logf), stderr=logf,
                start_new_session=True, cwd=self.work, **kwargs)
        finally:
            logf.close()
        self.procs.append((name, proc, path))
        return proc

    def check_alive(self, name, proc):
        if proc.poll() is not None:
            raise Failure(f"{name} exited early with status {proc.returncode}:\n"
                          + self.tail(self.log_path(name)))

    def tail(self, path, lines=15):
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace").splitlines()
        except OSError:
            return "  (no log)"
        return "\n".join("  | " + line for line in text[-lines:]) or "  (empty log)"

    # -- the pieces, in start order

    def start_x(self):
        read_fd, write_fd = os.pipe()
        try:
            proc = self.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                       SCREEN, "-nolisten", "tcp"], pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            number = b""
            deadline = time.monotonic() + 15
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    raise Failure("Xvfb did not report its display within 15 s:\n"
                                  + self.tail(self.log_path("Xvfb")))
                chunk = os.read(read_fd, 64)
                if not chunk:
                    self.check_alive("Xvfb", proc)
                    raise Failure("Xvfb closed -displayfd without a display number")
                number += chunk
        finally:
            os.close(read_fd)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        os.environ["DISPLAY"] = self.display
        log(f"Xvfb on display {self.display}")

    def start_session_bus(self):
        read_fd, write_fd = os.pipe()
        try:
            proc = self.start("dbus-session", ["dbus-daemon", "--session", "--nofork",
                                               f"--print-address={write_fd}"],
                              pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            with os.fdopen(read_fd, "rb", closefd=False) as pipe:
                ready = select.select([read_fd], [], [], 10)[0]
                address = pipe.readline().decode().strip() if ready else ""
        finally:
            os.close(read_fd)
        if not address:
            self.check_alive("dbus-session", proc)
            raise Failure("the session bus did not print its address within 10 s")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        log("session bus up")

    def start_window_manager(self):
        proc = self.start("openbox", ["openbox", "--sm-disable"])

        def running():
            self.check_alive("openbox", proc)
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            return "window id" in out

        wait_for("openbox to manage the screen", running, 15)
        log("openbox running")

    def start_accessibility_bus(self):
        launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher",
                                     "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                         if os.access(p, os.X_OK)), None) or shutil.which("at-spi-bus-launcher")
        if not launcher:
            raise Failure("at-spi-bus-launcher not found (Debian package at-spi2-core)")
        proc = self.start("at-spi-bus", [launcher, "--launch-immediately"])

        def published():
            self.check_alive("at-spi-bus", proc)
            out = subprocess.run(["xprop", "-root", "AT_SPI_BUS"], env=self.env,
                                 capture_output=True, text=True).stdout
            return "unix:" in out

        wait_for("the accessibility bus to be published", published, 15)
        log("accessibility bus up")

    def start_jack(self):
        proc = self.start("jackd", ["jackd", "-n", self.jack_name, "--no-realtime", "-d", "dummy",
                                    "-r", "48000", "-p", "1024"])
        done = subprocess.run(["jack_wait", "-s", self.jack_name, "-w", "-t", "15"],
                              env=self.env, capture_output=True, text=True)
        self.check_alive("jackd", proc)
        if done.returncode != 0 or "available" not in done.stdout:
            raise Failure(f"JACK server {self.jack_name} did not come up: {done.stdout}"
                          f"{done.stderr}\n" + self.tail(self.log_path("jackd")))
        log(f"JACK server {self.jack_name} running")

    def start_receiver(self, receiver):
        # The server is ours alone, so the port can have a plain name.
        self.rx_name = "Orvik Synth"
        self.rx_out = os.path.join(self.work, "received.txt")
        ready = os.path.join(self.work, "receiver.ready")
        proc = self.start("receiver", [receiver, "--name", self.rx_name, "--api", "jack",
                                       "--out", self.rx_out, "--ready-file", ready])

        def is_ready():
            self.check_alive("receiver", proc)
            return os.path.exists(ready)

        wait_for("the receiver's ready file", is_ready, 15)
        self.receiver = proc
        log(f"receiver listening on {self.rx_name}:{self.rx_name}")

    def start_app(self, app):
        self.app = self.start("orvik-updater", [app])
        log("orvik-updater started")
        return self.app

    # -- teardown

    def stop(self, name, proc, timeout=5):
        """Ends one process of ours and its process group; returns its status."""
        # Only while it is unreaped is its id surely still its own.
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                log(f"{name} ignored SIGTERM; killing it")
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(timeout)
        return proc.returncode

    def strays(self):
        """Processes that carry this session's mark, whoever started them."""
        mark = f"ORVIK_DESKTOP_SESSION={self.token}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def close(self):
        """Stops everything of the session, once, whichever thread asks first."""
        with self.closing:
            if self.closed:
                return []
            self.closed = True
            return self._close()

    def _close(self):
        problems = []
        for name, proc, _ in reversed(self.procs):
            self.stop(name, proc)
        # What the buses started on their own (the accessibility registry).
        for pid in self.strays():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while self.strays() and time.monotonic() < deadline:
            time.sleep(0.1)
        for pid in self.strays():
            problems.append(f"process {pid} of the session had to be killed")
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.clean_shm()
        shutil.rmtree(self.work, ignore_errors=True)
        return problems

    def clean_shm(self):
        # For a run without tests/private-shm.sh: JACK leaves semaphores named
        # after its server and a registry shared by all servers; the registry
        # goes only when it is ours alone.
        if not os.path.isdir("/dev/shm"):
            return
        others = any(pid for pid in self._jackd_pids())
        for entry in set(os.listdir("/dev/shm")) - self.shm_before:
            ours = self.jack_name in entry
            shared = entry.startswith(("jack-shm-registry", "jack-", "jack_db-"))
            if ours or (shared and not others):
                path = os.path.join("/dev/shm", entry)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
                else:
                    try:
                        os.unlink(path)
                    except OSError:
                        pass

    @staticmethod
    def _jackd_pids():
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/comm") as f:
                        if f.read().strip() in ("jackd", "jackdbus"):
                            yield int(entry)
                except OSError:
                    pass

    # -- screen

    def screenshot(self, name, extents=None):
        """Saves the screen, or the part inside extents (x, y, w, h), as OUT_DIR/name.png."""
        os.makedirs(self.out_dir, exist_ok=True)
        path = os.path.join(self.out_dir, f"{self.scenario}-{name}.png")
        argv = ["import", "-display", self.display, "-window", "root"]
        if extents:
            x, y, w, h = extents
            argv += ["-crop", f"{w}x{h}+{max(x, 0)}+{max(y, 0)}", "+repage"]
        done = subprocess.run(argv + [path], env=self.env, capture_output=True, text=True,
                              timeout=20)
        if done.returncode != 0 or not os.path.exists(path):
            raise Failure(f"screenshot {path} failed: {done.stderr.strip()}")
        with open(path, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                raise Failure(f"screenshot {path} is not a PNG file")
        log(f"screenshot {path}")
        return path


# ---------------------------------------------------------------------------
# Input, as a user gives it


def xdo(session, *args):
    try:
        done = subprocess.run(["xdotool", *args], env=session.env, capture_output=True,
                              text=True, timeout=15)
    except subprocess.TimeoutExpired:
        raise Failure(f"xdotool {' '.join(args)} did not return within 15 s")
    if done.returncode != 0:
        raise Failure(f"xdotool {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout.strip()


def pointer(session):
    where = dict(item.split(":") for item in xdo(session, "getmouselocation").split())
    return int(where["x"]), int(where["y"])


def click(session, x, y):
    # "mousemove --sync" waits for the pointer to move, forever when it is
    # already there.
    if pointer(session) != (x, y):
        xdo(session, "mousemove", "--sync", str(x), str(y))
    # A short pause lets GTK see the pointer enter before the press.
    time.sleep(0.1)
    xdo(session, "click", "1")


def active_window_name(session):
    try:
        return xdo(session, "getactivewindow", "getwindowname")
    except Failure:
        return ""


# ---------------------------------------------------------------------------
# The window, as the accessibility bus shows it


def pump():
    # Lets the accessibility library take in the events it has queued, so
    # that what it keeps of the window follows the window.
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def children(acc):
    try:
        acc.clear_cache()
        count = acc.get_child_count()
    except Exception:
        return []
    out = []
    for n in range(count):
        try:
            child = acc.get_child_at_index(n)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def descendants(acc, depth=0):
    for child in children(acc):
        yield child
        if depth < 12:
            yield from descendants(child, depth + 1)


def role(acc):
    return acc.get_role()


def name(acc):
    # The cache is cleared before each read rather than switched off: with
    # it off (Atspi.Cache.NONE) libatspi 2.46 makes a blocking call while it
    # handles an event inside another call, and never returns.
    pump()
    acc.clear_cache()
    return acc.get_name() or ""


def extents(acc):
    ext = acc.get_extents(Atspi.CoordType.SCREEN)
    return ext.x, ext.y, ext.width, ext.height


def center(acc):
    x, y, w, h = extents(acc)
    if w <= 1 or h <= 1 or x < 0 or y < 0:
        raise Failure(f"{role_name(acc)} '{name(acc)}' has no place on the screen")
    return x + w // 2, y + h // 2


def role_name(acc):
    try:
        return acc.get_role_name()
    except Exception:
        return "?"


def has_state(acc, state):
    pump()
    acc.clear_cache()
    return acc.get_state_set().contains(state)


def showing(acc):
    return has_state(acc, Atspi.StateType.SHOWING)


def sensitive(acc):
    return has_state(acc, Atspi.StateType.SENSITIVE)


def text_of(acc):
    pump()
    acc.clear_cache()
    try:
        return acc.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def gauge_fraction(win):
    # GTK shows the gauge's value as the filled fraction, 0 to 1.
    pump()
    win.gauge.clear_cache()
    return win.gauge.queryValue().currentValue


def settle():
    # The theme fades a control in and out of its disabled look over 200 ms;
    # a picture taken sooner shows the old look.
    time.sleep(0.3)


def find_application():
    pump()
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if name(app) == APP_NAME:
            return app
    return None


class Window:
    """The main window's controls, found by role and place."""

    def __init__(self, app):
        self.app = app
        frames = [c for c in children(app) if role(c) == Atspi.Role.FRAME and name(c) == TITLE]
        if not frames:
            raise NotReady(f"no frame named '{TITLE}' in the accessibility tree")
        self.frame = frames[0]
        nodes = list(descendants(self.frame))
        combos = [n for n in nodes if role(n) == Atspi.Role.COMBO_BOX]
        buttons = [n for n in nodes if role(n) == Atspi.Role.PUSH_BUTTON]
        labels = [n for n in nodes if role(n) == Atspi.Role.LABEL]
        bars = [n for n in nodes if role(n) == Atspi.Role.PROGRESS_BAR]
        if len(combos) != 1 or len(buttons) != 2 or len(bars) != 1 or len(labels) != 3:
            raise NotReady("the window does not hold one combo box, two buttons, three labels "
                          f"and one gauge: {len(combos)}, {len(buttons)}, {len(labels)}, "
                          f"{len(bars)}")
        self.combo = combos[0]
        self.browse = next((b for b in buttons if name(b) == "Browse"), None)
        if self.browse is None:
            raise NotReady("no 'Browse' button: " + ", ".join(repr(name(b)) for b in buttons))
        self.send = next(b for b in buttons if b is not self.browse)
        # The status line is the label below the file row.
        self.status = max(labels, key=lambda n: extents(n)[1])
        self.gauge = bars[0]
        texts = [n for n in nodes if role(n) == Atspi.Role.TEXT and not _inside(n, self.combo)]
        self.file_text = texts[0] if len(texts) == 1 else None
        if self.file_text is None:
            raise NotReady("no file name field in the window")

    def status_text(self):
        return name(self.status)

    def send_label(self):
        return name(self.send)


def _inside(acc, ancestor):
    node = acc
    for _ in range(20):
        node = node.get_parent()
        if node is None:
            return False
        if node == ancestor:
            return True
    return False


def window_extents(win):
    return extents(win.frame)


def wait_status(win, expected, timeout):
    wait_for(lambda: f"the status line '{expected}' (it reads '{win.status_text()}')",
             lambda: win.status_text() == expected, timeout)


# ---------------------------------------------------------------------------
# Steps shared by the scenarios


def start_session(session, args):
    session.start_x()
    session.start_session_bus()
    session.start_window_manager()
    session.start_accessibility_bus()
    session.start_jack()
    session.start_receiver(args.receiver)
    proc = session.start_app(args.app)

    def window():
        session.check_alive("orvik-updater", proc)
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                               "^" + re.escape(TITLE) + "$"],
                              env=session.env, capture_output=True, text=True)
        return done.stdout.split()

    ids = wait_for(f"a window titled '{TITLE}'", window, 20)
    if len(ids) != 1:
        raise Failure(f"{len(ids)} windows titled '{TITLE}'")
    session.window_id = ids[0]
    log(f"window {session.window_id} mapped")

    app = wait_for("orvik-updater on the accessibility bus", find_application, 20)
    win = wait_for("the window's controls on the accessibility bus", lambda: Window(app), 10)
    return proc, win


def listed_ports(win):
    items = [n for n in descendants(win.combo) if role(n) == Atspi.Role.MENU_ITEM]
    return items


def receiver_item(session, win):
    """The combo box entry of the receiver's port, and the name it lists."""
    port = f"{session.rx_name}:{session.rx_name}"
    items = listed_ports(win)
    names = [name(i) for i in items]
    for n, item in enumerate(items):
        if name(item) == f"{n + 1}) {port}":
            return item, port
    raise NotReady(f"the receiver's port '{port}' is not listed: {names}")


def open_port_list(session, win):
    """Clicks the combo box's arrow; returns the receiver's entry once it shows."""
    cx, cy, cw, ch = extents(win.combo)
    entry = next((n for n in children(win.combo) if role(n) == Atspi.Role.TEXT), None)
    # The arrow is the part of the combo box right of its entry.
    left = extents(entry)[0] + extents(entry)[2] if entry is not None else cx + cw - 36
    click(session, (left + cx + cw) // 2, cy + ch // 2)

    def shown():
        item, _ = receiver_item(session, win)
        return item if showing(item) and extents(item)[0] >= 0 else None

    return wait_for("the port list to open", shown, 5)


def choose_port(session, win):
    item = open_port_list(session, win)
    port = f"{session.rx_name}:{session.rx_name}"
    listed = name(item)
    click(session, *center(item))
    wait_for(f"the combo box to show '{listed}'", lambda: name(win.combo) == listed, 5)
    wait_status(win, f"MIDI Port {port} Ready.", 5)
    log(f"port chosen: status '{win.status_text()}'")
    if sensitive(win.send):
        raise Failure("SEND MIDI is usable with a port but no file loaded")


def find_chooser(app):
    for child in children(app):
        if name(child) == CHOOSER_TITLE and role(child) in (Atspi.Role.FILE_CHOOSER,
                                                           Atspi.Role.DIALOG):
            return child
    return None


def choose_file(session, win, path, header, size):
    click(session, *center(win.browse))
    wait_for("the file chooser", lambda: find_chooser(win.app), 10)
    wait_for("the file chooser to have the keyboard",
             lambda: active_window_name(session) == CHOOSER_TITLE, 5)
    # "/" opens the chooser's location field; the rest of the path follows.
    xdo(session, "type", "--delay", "20", path)

    def typed():
        chooser = find_chooser(win.app)
        return chooser is not None and any(
            role(n) == Atspi.Role.TEXT and showing(n) and text_of(n) == path
            for n in descendants(chooser))

    wait_for(f"the location field to read '{path}'", typed, 10)
    session.screenshot(f"{os.path.splitext(path)[1][1:]}-chooser")
    xdo(session, "key", "Return")
    wait_for("the file chooser to close", lambda: find_chooser(win.app) is None, 10)
    wait_status(win, f"File: {header}. Size: {size} bytes.", 5)
    log(f"file chosen: status '{win.status_text()}'")
    shown = text_of(win.file_text)
    if shown != path:
        raise Failure(f"the file field reads '{shown}', not '{path}'")
    if not sensitive(win.send):
        raise Failure("SEND MIDI is not usable with a port open and a file loaded")


def close_window(session, proc):
    # Alt+F4 asks openbox to close the window, as a user does: the program
    # gets WM_DELETE_WINDOW and ends on its own.
    xdo(session, "windowactivate", "--sync", session.window_id)
    xdo(session, "key", "--clearmodifiers", "alt+F4")
    try:
        status = proc.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("orvik-updater did not end within 10 s of the window's close")
    if status != 0:
        raise Failure(f"orvik-updater ended with status {status} after the window's close:\n"
                      + session.tail(session.log_path("orvik-updater")))
    log("window closed; orvik-updater ended with status 0")


# ---------------------------------------------------------------------------
# Scenarios


def scenario_smoke(session, args):
    proc, win = start_session(session, args)
    item, port = wait_for("the receiver's port in the port list",
                          lambda: receiver_item(session, win), 3)
    count = len(listed_ports(win))
    wait_status(win, f"Found {count} MIDI OUT ports", 5)
    if name(win.combo):
        raise Failure(f"a port is chosen before the user chose one: '{name(win.combo)}'")
    if sensitive(win.send):
        raise Failure("SEND MIDI is usable before a port and a file are chosen")
    if name(win.send) != SEND_LABEL:
        raise Failure(f"the send button reads '{name(win.send)}', not '{SEND_LABEL}'")
    log(f"status '{win.status_text()}', port '{port}' listed")
    settle()
    session.screenshot("main-window", window_extents(win))

    # The user's view of the same list: open it, see the port, close it unchosen.
    open_port_list(session, win)
    session.screenshot("port-list", window_extents(win))
    xdo(session, "key", "Escape")
    wait_for("the port list to close", lambda: not showing(item), 5)
    if name(win.combo):
        raise Failure(f"closing the list chose a port: '{name(win.combo)}'")
    close_window(session, proc)


def received_lines(session):
    try:
        with open(session.rx_out) as f:
            return [line.split() for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return []


def run_update(session, win, label, path, header, plain, sent_before):
    """One update through the window; returns the number of messages it sent."""
    expected = split_messages(plain)
    size = len(plain)
    boundaries = set()
    pos = 0
    for message in expected:
        pos += len(message)
        boundaries.add(pos)

    choose_file(session, win, path, header, size)
    if gauge_fraction(win) != 0:
        raise Failure(f"the gauge is at {gauge_fraction(win)} before the transfer")
    settle()
    session.screenshot(f"{label}-loaded", window_extents(win))

    before = len(received_lines(session))
    if before != sent_before:
        raise Failure(f"the receiver got {before - sent_before} messages before SEND MIDI "
                      "was pressed")
    clicked_ns = time.monotonic_ns()
    click(session, *center(win.send))
    wait_status(win, SENDING_TEXT, 2)
    log("transfer started")
    if sensitive(win.browse) or sensitive(win.combo):
        raise Failure("Browse or the port list is usable during a transfer")

    seen = []
    shot = None
    deadline = time.monotonic() + len(expected) * SEND_INTERVAL_S + 10
    while True:
        status, button = win.status_text(), win.send_label()
        if status == f"Done. Sent {size} bytes." and button == SEND_LABEL:
            break
        if status != SENDING_TEXT:
            raise Failure(f"the status line reads '{status}' during the transfer")
        if button != SEND_LABEL:
            m = PROGRESS_RE.match(button)
            if not m:
                raise Failure(f"the send button reads '{button}' during the transfer")
            done, total, percent = map(int, m.groups())
            if total != size or done not in boundaries or percent != done * 100 // size:
                raise Failure(f"the send button reads '{button}'; with {size} bytes in "
                              f"messages ending at {sorted(boundaries)} that cannot be")
            if not seen or seen[-1] != done:
                seen.append(done)
                log(f"button '{button}'")
            # The label and the gauge change in the same tick; a tick between
            # the two reads shows as two different gauge values.
            first, again = gauge_fraction(win), None
            if win.send_label() == button:
                again = gauge_fraction(win)
            if first == again and abs(first - done / size) > 1e-6:
                raise Failure(f"the gauge shows {first:.4f} with the button at '{button}'")
            if shot is None and 4 * done >= size and done < size:
                shot = session.screenshot(f"{label}-sending", window_extents(win))
        if time.monotonic() > deadline:
            raise Failure(f"the transfer did not end in time: status '{status}', "
                          f"button '{button}'")
        time.sleep(0.05)
    log(f"status '{win.status_text()}'")
    if not seen:
        raise Failure("the button never showed the progress of the transfer")
    if shot is None:
        raise Failure(f"no picture during the transfer: the button showed only {seen}")
    if seen != sorted(seen):
        raise Failure(f"the progress went backwards: {seen}")
    if not sensitive(win.browse) or not sensitive(win.combo) or not sensitive(win.send):
        raise Failure("the controls are not usable again after the transfer")
    if gauge_fraction(win) != 0:
        raise Failure(f"the gauge stays at {gauge_fraction(win):.4f} after the transfer")
    settle()
    session.screenshot(f"{label}-done", window_extents(win))

    # JACK delivers within a few process cycles of 21 ms; what is missing
    # then is told message by message below.
    try:
        wait_for(f"{len(expected)} messages at the receiver",
                 lambda: len(received_lines(session)) - before >= len(expected), 3)
    except Failure:
        pass
    # Room for a message too many to show up.
    time.sleep(0.3)
    got = received_lines(session)[before:]
    check_received(expected, got, clicked_ns)
    log(f"receiver got all {len(expected)} messages, {size} bytes, in order")
    return len(expected)


def check_received(expected, got, clicked_ns):
    for n, message in enumerate(expected):
        if n >= len(got):
            raise Failure(f"the receiver got {len(got)} messages, not {len(expected)}")
        t, count, data = got[n]
        if int(count) != len(message) or data != message.hex():
            raise Failure(f"message {n + 1} differs: expected {len(message)} bytes "
                          f"{message[:16].hex()}..{message[-4:].hex()}, got {count} bytes "
                          f"{data[:32]}..{data[-8:]}")
    if len(got) != len(expected):
        extra = got[len(expected)][2][:32]
        raise Failure(f"the receiver got {len(got)} messages, not {len(expected)}; "
                      f"the first extra one: {extra}")
    # One message per timer tick: never faster than the instrument takes them.
    # The JACK dummy driver moves data once per 1024-frame cycle (21 ms).
    times = [int(line[0]) for line in got]
    slack_ns = 100_000_000
    if times[0] - clicked_ns < SEND_INTERVAL_S * 1e9 - slack_ns:
        raise Failure(f"the first message came {(times[0] - clicked_ns) / 1e6:.0f} ms after "
                      "SEND MIDI, before the first tick")
    gaps = [(b - a) / 1e6 for a, b in zip(times, times[1:])]
    if any(g < SEND_INTERVAL_S * 1000 - slack_ns / 1e6 for g in gaps):
        raise Failure(f"messages came closer than {SEND_INTERVAL_S * 1000:.0f} ms apart: "
                      f"gaps {[round(g) for g in gaps]} ms")
    log(f"gaps between messages: {[round(g) for g in gaps]} ms")


def scenario_update(session, args):
    folder = os.path.join(session.work, "firmware")
    os.mkdir(folder)
    files = make_files(folder, args.key)
    proc, win = start_session(session, args)
    choose_port(session, win)
    settle()
    session.screenshot("port-ready", window_extents(win))
    sent = 0
    for path, header, plain in files:
        label = os.path.splitext(path)[1][1:]
        log(f"--- update with {os.path.basename(path)} ({len(plain)} bytes, "
            f"{len(split_messages(plain))} messages)")
        sent += run_update(session, win, label, path, header, plain, sent)
    close_window(session, proc)
    status = session.stop("receiver", session.receiver)
    if status != 0:
        raise Failure(f"the receiver ended with status {status}:\n"
                      + session.tail(session.log_path("receiver")))


def find_alert(win):
    """The texts of the message box the program shows, or None while there is none."""
    for child in children(win.app):
        if child == win.frame or role(child) not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
            continue
        texts = [name(n) for n in descendants(child) if role(n) == Atspi.Role.LABEL]
        return [t for t in texts if t] or None
    return None


def scenario_server_dies(session, args):
    """The JACK server is killed mid-transfer with more than its buffer still to send."""
    folder = os.path.join(session.work, "firmware")
    os.mkdir(folder)
    plain = b"".join(sysex(0x20 + n, 9000, n) for n in range(5))
    path = os.path.join(folder, "big.syx")
    with open(path, "wb") as f:
        f.write(plain)
    expected = split_messages(plain)
    proc, win = start_session(session, args)
    choose_port(session, win)
    choose_file(session, win, path, DUMP_HEADER_TEXT, len(plain))
    click(session, *center(win.send))
    wait_status(win, SENDING_TEXT, 2)
    wait_for("two messages at the receiver", lambda: len(received_lines(session)) >= 2, 10)
    # The window counts a message once the server has taken it.
    sent = len(expected[0]) + len(expected[1])
    progress = f"Sent {sent}/{len(plain)} bytes ({100 * sent // len(plain)}%)"
    wait_for("the window to count two messages", lambda: win.send_label() == progress, 5)

    jackd = next(p for n, p, _ in session.procs if n == "jackd")
    os.kill(jackd.pid, signal.SIGKILL)
    jackd.wait(5)
    log("JACK server killed after two messages")

    gone = (f"ERROR: The MIDI port is gone: {session.rx_name}:{session.rx_name}\n"
            f"Sent {sent} of {len(plain)} bytes. The update is not complete.")
    texts = wait_for("the port-gone message box", lambda: find_alert(win),
                     3 * SEND_INTERVAL_S + 5)
    if not any(t.replace("\r", "") == gone for t in texts):
        raise Failure(f"the message box reads {texts}, not {gone!r}")
    settle()
    session.screenshot("port-gone")
    status = win.status_text()
    if status.startswith("Done"):
        raise Failure(f"the status line reads '{status}' after the server died")
    xdo(session, "key", "Return")
    wait_for("the message box to close", lambda: find_alert(win) is None, 5)
    if win.send_label() != SEND_LABEL:
        raise Failure(f"the send button reads '{win.send_label()}' after the transfer ended")

    got = received_lines(session)
    if [bytes.fromhex(line[2]) for line in got] != expected[:2]:
        raise Failure(f"the receiver got {len(got)} messages, not the stream's first two")
    close_window(session, proc)


SCENARIOS = {"smoke": scenario_smoke, "update": scenario_update,
             "server-dies": scenario_server_dies}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("build_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--app", help="the program (default BUILD_DIR/orvik-updater)")
    parser.add_argument("--receiver",
                        help="the receiver (default BUILD_DIR/tools/orvik-midi-receiver)")
    parser.add_argument("--key-file", help="file holding the firmware key "
                        f"(default: the key '{DEFAULT_KEY}')")
    parser.add_argument("--timeout", type=float, default=120,
                        help="stop and fail after this many seconds (default 120)")
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    args.app = os.path.abspath(args.app or os.path.join(build, "orvik-updater"))
    args.receiver = os.path.abspath(args.receiver
                                    or os.path.join(build, "tools", "orvik-midi-receiver"))
    out_dir = os.path.abspath(args.out_dir)
    if args.key_file:
        with open(args.key_file, "rb") as f:
            args.key = f.read()
    else:
        args.key = DEFAULT_KEY.encode()
    if not args.key:
        print("FAIL: the firmware key is empty", file=sys.stderr)
        return 1

    for path in (args.app, args.receiver):
        if not os.access(path, os.X_OK):
            print(f"FAIL: {path} is not built", file=sys.stderr)
            return 1
    missing = [f"{tool} (Debian package {pkg})" for tool, pkg in TOOLS.items()
               if not shutil.which(tool)]
    if missing:
        print("FAIL: missing tools: " + ", ".join(missing), file=sys.stderr)
        return 1

    # A picture left by an earlier run must not pass for one of this run.
    if os.path.isdir(out_dir):
        for entry in os.listdir(out_dir):
            if entry.startswith(args.scenario + "-") and entry.endswith(".png"):
                os.unlink(os.path.join(out_dir, entry))
    session = Session(out_dir, args.scenario)

    def give_up():
        # A call into the accessibility library or a tool that never returns
        # must not leave the session running: stop it and fail.
        gave_up.set()
        print(f"FAIL ({args.scenario}): still running after {args.timeout:.0f} s; stopped",
              file=sys.stderr, flush=True)
        try:
            session.screenshot("failure")
        except Exception:
            pass
        for problem in session.close():
            log(problem)
        os._exit(1)

    gave_up = threading.Event()
    watchdog = threading.Timer(args.timeout, give_up)
    watchdog.daemon = True
    watchdog.start()
    failure = None
    try:
        SCENARIOS[args.scenario](session, args)
    except Failure as exc:
        failure = str(exc)
    except Exception as exc:  # a fault of the test itself must still clean up
        import traceback
        failure = "the test itself failed:\n" + traceback.format_exc()
        del exc
    finally:
        if gave_up.is_set():
            # The watchdog has stopped the session and ends the program.
            time.sleep(60)
        if failure:
            try:
                if getattr(session, "display", None):
                    session.screenshot("failure")
            except Exception as exc:
                log(f"no failure screenshot: {exc}")
            for name_, _, path in session.procs:
                if name_ in ("orvik-updater", "receiver", "jackd"):
                    print(f"--- {name_} log:\n{session.tail(path)}", file=sys.stderr)
        watchdog.cancel()
        problems = session.close()
    for problem in problems:
        log(problem)
    if failure:
        print(f"FAIL ({args.scenario}): {failure}", file=sys.stderr)
        return 1
    log(f"PASS ({args.scenario}) in {time.monotonic() - START:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
