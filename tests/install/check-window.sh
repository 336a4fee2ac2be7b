#!/usr/bin/env bash
# Starts the installed updater from its desktop entry, as an application menu
# does, and checks the window it opens: the title, the icon (_NET_WM_ICON in
# 48, 128 and 256 pixels) and the WM_CLASS that the entry's StartupWMClass
# names. Then answers the "No MIDI OUTPUT ports" box, if one is shown, and
# ends the program.
#
#   check-window.sh DESKTOP_ID EXPECTED_PROGRAM LOG
#
# The program's own output (JACK's complaints that no server runs) goes to
# LOG.
#
# Runs on the display in DISPLAY (tests/with-xvfb.sh gives one) and should
# run under tests/private-shm.sh, so that the program cannot reach a JACK
# server of this machine. Exit status 0 when every check held.
set -euo pipefail

desktop_id="$1"
program="$2"
log="$3"
title="Orvik Updater v.1.0"
icon_sizes=(48 128 256)
timeout_s=30

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

entry=""
for dir in /usr/local/share /usr/share; do
    [ -f "$dir/applications/$desktop_id.desktop" ] && entry="$dir/applications/$desktop_id.desktop" && break
done
[ -n "$entry" ] || fail "no desktop entry $desktop_id.desktop is installed"
wm_class_wanted="$(sed -n 's/^StartupWMClass=//p' "$entry")"
[ -n "$wm_class_wanted" ] || fail "$entry has no StartupWMClass"

# The program is not this script's child (gtk-launch starts it and ends), so
# nobody here reaps it: a zombie has ended as well.
alive() {
    [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

pid=""
cleanup() {
    if [ -n "$pid" ] && alive "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
}
# The menu's own lookup: the system's data folders, and an empty home so that
# no entry of the user's can stand in for the installed one.
home_data="$(mktemp -d)"
trap 'cleanup; rm -rf "$home_data"' EXIT
env -u XDG_DATA_DIRS XDG_DATA_HOME="$home_data" gtk-launch "$desktop_id" >"$log" 2>&1 \
    || fail "gtk-launch $desktop_id failed: $(cat "$log")"

# The windows whose title is exactly the program's, one id a line.
windows_titled() {
    xdotool search --name "^${title//./\\.}\$" 2>/dev/null || true
}

# The main window is the one with the title and no WM_TRANSIENT_FOR; the
# message box carries the same title, transient for it.
main_window=""
deadline=$((SECONDS + timeout_s))
while [ -z "$main_window" ] && [ $SECONDS -lt $deadline ]; do
    for w in $(windows_titled); do
        if ! xprop -id "$w" WM_TRANSIENT_FOR | grep -q 'window id'; then
            main_window="$w"
        fi
    done
    [ -n "$main_window" ] || sleep 0.2
done
[ -n "$main_window" ] || fail "no window titled \"$title\" within $timeout_s s"

pid="$(xprop -id "$main_window" _NET_WM_PID | sed -n 's/.* = \([0-9]*\)$/\1/p')"
[ -n "$pid" ] || fail "the window has no _NET_WM_PID"
exe="$(readlink "/proc/$pid/exe" || true)"
[ "$exe" = "$program" ] || fail "the window belongs to $exe, not to the installed $program"
echo "window 0x$(printf '%x' "$main_window") \"$title\", process $pid ($exe)"

# WM_CLASS(STRING) = "instance", "class": StartupWMClass must be one of them.
wm_class="$(xprop -id "$main_window" WM_CLASS)"
instance="$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\1/p' <<<"$wm_class")"
class="$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\2/p' <<<"$wm_class")"
if [ "$wm_class_wanted" != "$instance" ] && [ "$wm_class_wanted" != "$class" ]; then
    fail "StartupWMClass=$wm_class_wanted, but the window's $wm_class"
fi
echo "WM_CLASS \"$instance\", \"$class\" matches StartupWMClass=$wm_class_wanted"

# xprop prints each icon of the property as "Icon (W x H):"; without -len it
# would read only the first 64 KiB of it.
icons="$(xprop -id "$main_window" -len 4000000 _NET_WM_ICON)"
for size in "${icon_sizes[@]}"; do
    grep -q "Icon ($size x $size):" <<<"$icons" || fail "_NET_WM_ICON has no ${size}x${size} icon"
done
echo "_NET_WM_ICON holds ${icon_sizes[*]} pixel icons"

# With no MIDI port (no server runs in the private /dev/shm) the program
# shows its box over the window, right after the window; Return answers it,
# as a person would. A machine with an ALSA sequencer may have ports, and then
# no box comes.
box=""
deadline=$((SECONDS + 5))
while [ -z "$box" ] && [ $SECONDS -lt $deadline ]; do
    for w in $(windows_titled); do
        [ "$w" != "$main_window" ] && box="$w"
    done
    [ -n "$box" ] || sleep 0.2
done
if [ -z "$box" ]; then
    echo "no message box: the program found a MIDI port"
else
    xdotool windowfocus --sync "$box" key Return
    deadline=$((SECONDS + 10))
    while grep -qx "$box" <<<"$(windows_titled)"; do
        [ $SECONDS -lt $deadline ] || fail "the message box did not close on Return"
        sleep 0.2
    done
    echo "message box answered"
fi

# The window has no close control of its own that a key reaches without a
# window manager; SIGTERM ends the program as a session's end would.
kill -TERM "$pid"
deadline=$((SECONDS + 10))
while alive "$pid"; do
    [ $SECONDS -lt $deadline ] || fail "the program did not end within 10 s of SIGTERM"
    sleep 0.2
done
echo "program ended"
