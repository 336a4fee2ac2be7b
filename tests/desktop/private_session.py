"""The private desktop session of the desktop tests: its display, buses,
window manager, JACK server and MIDI receiver as processes of its own, the
input a user gives on its display, and the waiting and failing the scenarios
share. Nothing of the machine's own desktop or MIDI setup is used or changed.
"""

import os
import secrets
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time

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
        # A display number of its own, far above those that Xvfb -displayfd
        # hands out from 0 to the many short servers of the other tests
        # (tests/with-xvfb.sh): two servers that once shared a number can
        # leave a client of one talking to neither. One already taken
        # makes Xvfb end at once; another is tried.
        for _ in range(20):
            number = 1000 + secrets.randbelow(30000)
            read_fd, write_fd = os.pipe()
            try:
                proc = self.start("Xvfb", ["Xvfb", f":{number}", "-displayfd", str(write_fd),
                                           "-screen", "0", SCREEN, "-nolisten", "tcp"],
                                  pass_fds=(write_fd,))
            finally:
                os.close(write_fd)
            try:
                told = b""
                deadline = time.monotonic() + 15
                while not told.endswith(b"\n"):
                    left = deadline - time.monotonic()
                    if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                        raise Failure("Xvfb did not report its display within 15 s:\n"
                                      + self.tail(self.log_path("Xvfb")))
                    chunk = os.read(read_fd, 64)
                    if not chunk:
                        break
                    told += chunk
            finally:
                os.close(read_fd)
            if told.endswith(b"\n"):
                break
            proc.wait(5)
            self.procs.remove(next(p for p in self.procs if p[1] is proc))
        else:
            raise Failure("Xvfb found no free display in 20 tries:\n"
                          + self.tail(self.log_path("Xvfb")))
        self.display = ":" + told.decode().strip()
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
        # With other test runs on the machine, openbox has at times failed
        # to open a display that answered every other client a moment later
        # (the failure's screenshot among them): it is started again, twice
        # at the most, once the display answers.
        for attempt in range(3):
            proc = self.start("openbox", ["openbox", "--sm-disable"])

            def running():
                self.check_alive("openbox", proc)
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                     env=self.env, capture_output=True, text=True).stdout
                return "window id" in out

            try:
                wait_for("openbox to manage the screen", running, 15)
                break
            except Failure:
                if proc.poll() is None or attempt == 2 or not self.display_answers():
                    raise
                log(f"openbox could not open the display; starting it again "
                    f"(attempt {attempt + 2})")
                self.procs.remove(next(p for p in self.procs if p[1] is proc))
                time.sleep(0.5)
        log("openbox running")

    def display_answers(self):
        return subprocess.run(["xprop", "-root", "-len", "0", "_NET_SUPPORTING_WM_CHECK"],
                              env=self.env, capture_output=True).returncode == 0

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
