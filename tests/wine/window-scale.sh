#!/usr/bin/env bash
# The window at 100 %, 150 % and 200 % under wine:
#   tests/wine/window-scale.sh BUILD_WINDOWS_DIR
# For each scale, orvik-updater.exe starts in a wine prefix of its own whose
# display is set to that many dots per inch (96, 144, 192), with a file on
# its command line and the stand-in sequencer preloaded, on a private Xvfb
# display. The window must grow with the scale, width and height alike
# (its 500 x 320 are logical pixels); a screenshot of each lands in
# BUILD_WINDOWS_DIR/screenshots/ to be looked at.
#
# Status: 0 when all holds, 1 when something does not, 2 when the check
# cannot run.
set -euo pipefail

readonly kScales="96 144 192"
readonly kBaseDpi=96
# How far from the scale a side may be, in percent: the window's borders
# and title are not scaled alike by every system.
readonly kTolerance=3
# How long the window may take to come up, in seconds.
readonly kWindowWait=60

here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "window-scale.sh: $*" >&2
    exit 2
}

[[ $# -eq 1 ]] || die "usage: window-scale.sh BUILD_WINDOWS_DIR"
build=$(cd "$1" && pwd) || die "no such build folder: $1"
updater=$build/orvik-updater.exe
[[ -f $updater ]] || die "no orvik-updater.exe in $build: build the Windows programs first"
for tool in xdotool import wine; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done

if [[ -z ${ORVIK_WINDOW_SCALE_DISPLAY:-} ]]; then
    ORVIK_WINDOW_SCALE_DISPLAY=1 exec "$here/../with-xvfb.sh" "$0" "$@"
fi

scratch=$(mktemp -d)
app=
cleanup() {
    [[ -z $app ]] || { kill -TERM "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; }
    rm -rf "$scratch"
}
trap cleanup EXIT

standin=$("$here/standin.sh" "$scratch") || die "the stand-in sequencer does not build"
python3 "$here/sink_log.py" make "$scratch/three.syx"
export ORVIK_SEQ_LOG=$scratch/sink.log
shots=$build/screenshots
mkdir -p "$shots"

# Starts the window at `dpi`; prints its width and height.
measure() {
    local dpi=$1 window= i
    export ORVIK_WINEPREFIX=$build/wineprefix-dpi-$dpi
    # The prefix is made by its first run; then the display's setting.
    "$here/run-exe.sh" "$build/flash/orvik-flash.exe" --version >/dev/null 2>&1 ||
        die "wine does not start in $ORVIK_WINEPREFIX"
    WINEPREFIX=$ORVIK_WINEPREFIX wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
        /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || die "the prefix's dpi cannot be set"
    WINEPREFIX=$ORVIK_WINEPREFIX wineserver -w
    (cd "$scratch" && LD_PRELOAD=$standin exec "$here/run-exe.sh" "$updater" three.syx) \
        >"$scratch/app-$dpi.out" 2>&1 &
    app=$!
    for ((i = 0; i < kWindowWait * 2; ++i)); do
        window=$(xdotool search --onlyvisible --name '^Orvik Updater' 2>/dev/null | head -n 1) || true
        [[ -n $window ]] && break
        sleep 0.5
    done
    [[ -n $window ]] || die "the window did not come up at $dpi dpi in $kWindowWait s"
    # The window paints its controls a moment after it is mapped.
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root "$shots/window-$dpi-dpi.png"
    kill -TERM "$app" 2>/dev/null
    wait "$app" 2>/dev/null || true
    app=
    echo "$WIDTH $HEIGHT"
}

fault=0
read -r base_w base_h < <(measure "$kBaseDpi")
echo "window-scale.sh: at $kBaseDpi dpi the window is ${base_w} x ${base_h}"
for dpi in $kScales; do
    [[ $dpi -eq $kBaseDpi ]] && continue
    read -r w h < <(measure "$dpi")
    # Each side in percent of the side at the base, against the scale's percent.
    want=$((dpi * 100 / kBaseDpi))
    got_w=$((w * 100 / base_w))
    got_h=$((h * 100 / base_h))
    echo "window-scale.sh: at $dpi dpi the window is ${w} x ${h} (${got_w} % x ${got_h} %, scale ${want} %)"
    for got in $got_w $got_h; do
        if ((got < want - kTolerance || got > want + kTolerance)); then
            echo "window-scale.sh: FAULT: at $dpi dpi the window does not keep its proportions" >&2
            fault=1
        fi
    done
done
echo "window-scale.sh: screenshots in $shots"
exit $fault
