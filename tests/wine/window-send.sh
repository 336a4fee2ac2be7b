#!/usr/bin/env bash
# One send from the window program through RtMidi's WinMM backend under wine:
#   tests/wine/window-send.sh BUILD_WINDOWS_DIR
# orvik-updater.exe starts with the test file on its command line, on a
# private Xvfb display, with the stand-in sequencer preloaded; the pointer
# chooses the stand-in's port and presses SEND MIDI; sink_log.py judges the
# stand-in's log (every byte, message by message, at the pace).
#
# The pointer goes to fixed places in the window (the port list, its first
# entry, SEND MIDI), measured from the window's corner: a change of the
# window's layout moves them. ORVIK_SEQ_STANDIN and the prefix as in
# winmm-send.sh.
#
# Status: 0 when all holds, 1 when something does not, 2 when the check
# cannot run.
set -euo pipefail

# Where the window's controls are, from its top left corner, in pixels.
readonly kPortListAt="434 95"
readonly kFirstPortAt="284 115"
readonly kSendAt="245 251"
# How long the window may take to come up, and the send to end, in seconds.
readonly kWindowWait=60
readonly kSendWait=30
readonly kMessages=3

here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "window-send.sh: $*" >&2
    exit 2
}

[[ $# -eq 1 ]] || die "usage: window-send.sh BUILD_WINDOWS_DIR"
build=$(cd "$1" && pwd) || die "no such build folder: $1"
updater=$build/orvik-updater.exe
[[ -f $updater ]] || die "no orvik-updater.exe in $build: build the Windows programs first"
command -v xdotool >/dev/null || die "xdotool is missing"

# The display first: the rest runs on it.
if [[ -z ${ORVIK_WINDOW_SEND_DISPLAY:-} ]]; then
    ORVIK_WINDOW_SEND_DISPLAY=1 exec "$here/../with-xvfb.sh" "$0" "$@"
fi

scratch=$(mktemp -d)
app=
cleanup() {
    [[ -z $app ]] || { kill -TERM "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; }
    rm -rf "$scratch"
}
trap cleanup EXIT

standin=$("$here/standin.sh" "$scratch") || die "the stand-in sequencer does not build"
syx=$scratch/three.syx
python3 "$here/sink_log.py" make "$syx"

export ORVIK_WINEPREFIX=${ORVIK_WINEPREFIX:-$build/wineprefix}
export ORVIK_SEQ_LOG=$scratch/sink.log
(cd "$scratch" && LD_PRELOAD=$standin exec "$here/run-exe.sh" "$updater" three.syx) \
    >"$scratch/app.out" 2>&1 &
app=$!

window=
for ((i = 0; i < kWindowWait * 2; ++i)); do
    window=$(xdotool search --onlyvisible --name '^Orvik Updater' 2>/dev/null | head -n 1) || true
    [[ -n $window ]] && break
    sleep 0.5
done
[[ -n $window ]] || die "the window did not come up in $kWindowWait s"
# The window paints its controls a moment after it is mapped.
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"

click() {
    read -r dx dy <<<"$1"
    xdotool mousemove $((X + dx)) $((Y + dy)) click 1
    sleep 1
}
click "$kPortListAt"
click "$kFirstPortAt"
click "$kSendAt"

for ((i = 0; i < kSendWait * 2; ++i)); do
    [[ -f $ORVIK_SEQ_LOG && $(wc -l <"$ORVIK_SEQ_LOG") -ge $kMessages ]] && break
    sleep 0.5
done
# A message more than the file holds would arrive by now.
sleep 1

if python3 "$here/sink_log.py" check "$syx" "$ORVIK_SEQ_LOG"; then
    echo "window-send.sh: the window sent every byte, message by message, at the pace"
    exit 0
fi
echo "window-send.sh: FAULT: the stand-in's log does not match the file" >&2
exit 1
