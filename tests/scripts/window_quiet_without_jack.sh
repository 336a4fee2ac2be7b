#!/usr/bin/env bash
# The window without a JACK server keeps its port list current by looking
# again every second; libjack complains at each look. What the window passes
# on to standard error must not repeat: each of libjack's texts comes once.
# Usage: window_quiet_without_jack.sh ORVIK_UPDATER
set -uo pipefail
app="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v Xvfb >/dev/null || { echo "SKIPPED: no Xvfb"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A server name nobody runs, in a /dev/shm of its own: no server answers.
JACK_DEFAULT_SERVER="orvik-nobody-$$" timeout 6 \
    "$here/private-shm.sh" "$here/with-xvfb.sh" "$app" >/dev/null 2>"$work/err"
status=$?
[ "$status" -eq 124 ] || { echo "FAIL: the window ended by itself (status $status)"; cat "$work/err"; exit 1; }

told="$(grep -c '^orvik-updater: JACK: ' "$work/err" || true)"
repeated="$(grep '^orvik-updater: JACK: ' "$work/err" | sort | uniq -d)"
if [ "$told" -eq 0 ]; then
    echo "FAIL: libjack's texts did not reach standard error through the window"
    cat "$work/err"
    exit 1
fi
if [ -n "$repeated" ]; then
    echo "FAIL: libjack's texts repeat:"
    printf '%s\n' "$repeated"
    exit 1
fi
# Anything else libjack printed itself, past the window, would show here.
raw="$(grep -v -e '^orvik-updater: JACK: ' -e '^MidiOutJack::initialize' -e '^$' "$work/err" || true)"
if [ -n "$raw" ]; then
    echo "FAIL: printed past the window's filter:"
    printf '%s\n' "$raw"
    exit 1
fi
echo "ok: $told distinct texts of libjack, each once, in 6 s"
