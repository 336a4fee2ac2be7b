#!/usr/bin/env python3
"""Drives the real orvik-updater as a user would, in a private desktop session.

Usage: desktop_session.py {smoke|update|server-dies} BUILD_DIR OUT_DIR --key-file FILE [options]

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

The session is private_session's, the window's access window_access's and
the firmware files firmware_fixtures'; this script holds the scenarios.

Exit status 0 on success; otherwise the reason is printed and a screenshot of
the screen at the time of the failure is left in OUT_DIR.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

# The modules beside this script are imported from the source tree, which
# they must not write to.
sys.dont_write_bytecode = True

# First: it makes sure the accessibility library can be imported, and runs
# this script again with Debian's interpreter when not.
from window_access import (
    CHOOSER_TITLE, TITLE, Atspi, Window, center, check_names, children, descendants, extents, find_alert,
    find_application, find_chooser, gauge_fraction, listed_ports, name, role, sensitive, settle,
    showing, text_of, wait_status, window_extents)
from firmware_fixtures import DUMP_HEADER_TEXT, make_files, split_messages, sysex
from private_session import (
    START, TOOLS, Failure, NotReady, Session, active_window_name, click, log, wait_for, xdo)

# ---------------------------------------------------------------------------
# What the program shows while it sends

SEND_INTERVAL_S = 0.8
SEND_LABEL = "SEND MIDI"
SENDING_TEXT = "Sending MIDI... Don't touch anything!"
PROGRESS_RE = re.compile(r"^Sent (\d+)/(\d+) bytes \((\d+)%\)$")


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
    wait_for(f"the combo box to show '{listed}'", lambda: win.chosen_port() == listed, 5)
    wait_status(win, f"MIDI Port {port} Ready.", 5)
    log(f"port chosen: status '{win.status_text()}'")
    if sensitive(win.send):
        raise Failure("SEND MIDI is usable with a port but no file loaded")


def type_location(session, win, path, attempts=3):
    """Types path into the file chooser's location field.

    "/" opens the field. On a busy machine the chooser may still be filling
    its list when the keys come and drop some of them, so the field is
    awaited first, and the path typed again over a field that does not read
    it. Under the sanitizers on two busy cores each look through the
    accessibility tree takes seconds, hence the long waits.
    """
    def field():
        chooser = find_chooser(win.app)
        if chooser is None:
            return None
        return next((n for n in descendants(chooser)
                     if role(n) == Atspi.Role.TEXT and showing(n)), None)

    def reads_path():
        found = field()
        return found is not None and text_of(found) == path

    for attempt in range(1, attempts + 1):
        last = attempt == attempts
        try:
            if field() is None:
                xdo(session, "type", "--delay", "20", "/")
                wait_for("the chooser's location field", field, 30)
            xdo(session, "key", "ctrl+a")
            xdo(session, "type", "--delay", "20", path)
            wait_for(f"the location field to read '{path}'", reads_path, 30)
            return
        except Failure:
            if last:
                raise
            log(f"the location field missed keys; typing again (attempt {attempt + 1})")


def choose_file(session, win, path, header, size):
    click(session, *center(win.browse))
    wait_for("the file chooser", lambda: find_chooser(win.app), 10)
    wait_for("the file chooser to have the keyboard",
             lambda: active_window_name(session) == CHOOSER_TITLE, 5)
    type_location(session, win, path)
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
        # A sanitizer's report names its allocation at the top: enough lines for it.
        raise Failure(f"orvik-updater ended with status {status} after the window's close:\n"
                      + session.tail(session.log_path("orvik-updater"), lines=80))
    log("window closed; orvik-updater ended with status 0")


# ---------------------------------------------------------------------------
# Scenarios


def scenario_smoke(session, args):
    proc, win = start_session(session, args)
    item, port = wait_for("the receiver's port in the port list",
                          lambda: receiver_item(session, win), 3)
    count = len(listed_ports(win))
    wait_status(win, f"Found {count} MIDI OUT ports", 5)
    if win.chosen_port():
        raise Failure(f"a port is chosen before the user chose one: '{win.chosen_port()}'")
    check_names(win)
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
    if win.chosen_port():
        raise Failure(f"closing the list chose a port: '{win.chosen_port()}'")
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
    parser.add_argument("--key-file", required=True,
                        help="file holding the firmware key, as the build writes it")
    parser.add_argument("--timeout", type=float, default=120,
                        help="stop and fail after this many seconds (default 120)")
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    args.app = os.path.abspath(args.app or os.path.join(build, "orvik-updater"))
    args.receiver = os.path.abspath(args.receiver
                                    or os.path.join(build, "tools", "orvik-midi-receiver"))
    out_dir = os.path.abspath(args.out_dir)
    with open(args.key_file, "rb") as f:
        args.key = f.read()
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
