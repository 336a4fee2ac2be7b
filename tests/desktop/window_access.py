"""The program's window as the accessibility bus (AT-SPI) shows it: its
controls found by role and place, their texts and states, and the boxes the
program opens.
"""

import os
import sys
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

from private_session import Failure, NotReady, wait_for  # noqa: E402

# ---------------------------------------------------------------------------
# What the program shows

TITLE = "Orvik Updater v.1.0"
APP_NAME = "orvik-updater"
CHOOSER_TITLE = "Select the file to load"


# ---------------------------------------------------------------------------
# The window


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

    def chosen_port(self):
        """The entry the port box shows: its name for screen readers is its label's."""
        entry = next((n for n in children(self.combo) if role(n) == Atspi.Role.TEXT), None)
        if entry is None:
            raise Failure("the port box has no text of its own in the accessibility tree")
        return text_of(entry) or ""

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


def listed_ports(win):
    items = [n for n in descendants(win.combo) if role(n) == Atspi.Role.MENU_ITEM]
    return items


def find_chooser(app):
    for child in children(app):
        if name(child) == CHOOSER_TITLE and role(child) in (Atspi.Role.FILE_CHOOSER,
                                                           Atspi.Role.DIALOG):
            return child
    return None


def find_alert(win):
    """The texts of the message box the program shows, or None while there is none."""
    for child in children(win.app):
        if child == win.frame or role(child) not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
            continue
        texts = [name(n) for n in descendants(child) if role(n) == Atspi.Role.LABEL]
        return [t for t in texts if t] or None
    return None


def check_names(win):
    """The port box, the file field and the gauge are named by the labels beside them."""
    wanted = [("port box", win.combo, "MIDI OUT PORT:"),
              ("file field", win.file_text, "Select the file to load:"),
              ("gauge", win.gauge, win.status_text())]
    for what, acc, label in wanted:
        if name(acc) != label:
            raise Failure(f"the {what} is named '{name(acc)}' for screen readers, not '{label}'")
