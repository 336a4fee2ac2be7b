#!/usr/bin/env bash
# Installs what is missing, builds and starts the updater. Where the computer
# has no MIDI output port, a stand-in instrument is offered: a private JACK
# server with its dummy driver and a receiver, which afterwards tells what it
# received.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build"

"$root/scripts/install-deps.sh" run
cmake --preset dev >/dev/null
cmake --build "$build" -j "$(nproc)" --target orvik-updater orvik-midi-ports orvik-midi-receiver \
    orvik-standin-report >/dev/null

if "$build/tools/orvik-midi-ports" >/dev/null 2>&1; then
    exec "$build/orvik-updater" "$@"
fi

standin="Orvik Stand-in Instrument"
echo "No MIDI output port was found on this computer."
echo "Starting a stand-in instrument for a trial run: a private JACK server (dummy"
echo "driver) and a receiver. Choose \"$standin:$standin\" in the port list."

work="$(mktemp -d)"
server="orvik-standin-$$"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
jackd -n "$server" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
if ! jack_wait -s "$server" -w -t 15 >/dev/null 2>&1; then
    echo "The stand-in's JACK server did not start:" >&2
    cat "$work/jackd.log" >&2
    exit 1
fi
"$build/tools/orvik-midi-receiver" --name "$standin" --api jack --out "$work/received.txt" \
    --ready-file "$work/ready" 2>"$work/receiver.log" &
receiver=$!
pids=("$receiver" "${pids[@]}")
for _ in $(seq 100); do
    [ -e "$work/ready" ] && break
    sleep 0.1
done

status=0
"$build/orvik-updater" "$@" || status=$?

# Let the receiver log what was still on its way, then report.
sleep 0.3
kill "$receiver" 2>/dev/null || true
wait "$receiver" 2>/dev/null || true

# The file chosen last, as the file dialog recorded it among the recent files.
chosen="$(python3 - <<'PY' 2>/dev/null || true
import os, urllib.parse, xml.etree.ElementTree as ET
path = os.path.join(os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share")),
                    "recently-used.xbel")
best = ("", "")
for b in ET.parse(path).getroot().iter("bookmark"):
    href = b.get("href", "")
    if href.startswith("file://") and href.lower().endswith((".ofw", ".syx")):
        stamp = b.get("visited") or b.get("modified") or ""
        if stamp >= best[0]:
            best = (stamp, urllib.parse.unquote(href[len("file://"):]))
print(best[1])
PY
)"
echo
# Asked on a terminal, with the recent-files guess as the default.
if [ -t 0 ]; then
    read -r -p "Which firmware file did you send? [${chosen:-none}] " answer || answer=""
    [ -n "$answer" ] && chosen="$answer"
fi
if [ -n "$chosen" ] && [ -f "$chosen" ]; then
    "$build/tools/orvik-standin-report" "$work/received.txt" "$chosen" || true
else
    "$build/tools/orvik-standin-report" "$work/received.txt" || true
fi
exit "$status"
