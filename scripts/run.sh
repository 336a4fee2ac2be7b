#!/usr/bin/env bash
# Installs what is missing, builds and starts the updater. Where the computer
# has no MIDI output port, a stand-in instrument is offered: a private JACK
# server with its dummy driver and a receiver, which afterwards tells what it
# received.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$root/scripts/run.sh"
# shellcheck source=scripts/ports.sh
source "$root/scripts/ports.sh"
build="$(realpath -m -- "${ORVIK_BUILD_DIR:-$root/build}")"
export ORVIK_BUILD_DIR="$build"
cd "$root"
standin="Orvik Stand-in Instrument"

usage() {
    cat <<EOF
Usage: scripts/run.sh [--help] [--] [ARGUMENT...]

Installs the Debian packages the updater needs that are missing (with sudo
when you are not root), builds the updater and starts it with the ARGUMENTs
(after "--", even --help goes to the updater).

When this computer has no MIDI output port but the kernel's "Midi Through",
a stand-in instrument is started for a trial run: a receiver named
"$standin" on the ALSA sequencer where there is one, else a JACK server with
its dummy driver and the receiver, in a /dev/shm of their own.
Choose its port, load a firmware file and send it; when the updater is
closed, the script tells what the stand-in received, transfer by transfer,
and which firmware file opened in this run each one equals.

Environment:
  ORVIK_BUILD_DIR  where to build (default: build/ in the repository)
EOF
}

say() { printf '==> %s\n' "$*"; }

# Says what went wrong and stops, with the part of the log $2 that tells why:
# from its first error on, or else its end.
fail() {
    local log="${2:-}" first
    printf 'run.sh: %s\n' "$1" >&2
    if [ -n "$log" ] && [ -s "$log" ]; then
        first="$(grep -n -m 1 -E '(^|: )(fatal )?error:|CMake Error' "$log" | cut -d: -f1 || true)"
        if [ -n "$first" ]; then
            printf -- '--- %s, from the first error on:\n' "$log" >&2
            tail -n "+$first" "$log" | head -n 30 >&2
        else
            printf -- '--- the end of %s:\n' "$log" >&2
            tail -n 25 "$log" >&2
        fi
    fi
    exit 1
}

# Copies the output of one target's build to $log and shows how far it got:
# on one line on a terminal, every tenth otherwise.
progress() {
    local log="$1" target="$2" line pct last=-1 width
    width="$(tput cols 2>/dev/null || echo 80)"
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        if [[ $line =~ ^\[\ *([0-9]+)%\]\ (.*) ]]; then
            pct="${BASH_REMATCH[1]}"
        elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*) ]]; then
            pct=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
        else
            continue
        fi
        if [ -t 1 ]; then
            line="$(printf '    %s %3d%%  %s' "$target" "$pct" "${BASH_REMATCH[-1]}")"
            printf '\r\033[K%s' "${line:0:$((width - 1))}"
        elif [ $((pct / 10)) -gt $((last / 10)) ]; then
            printf '    %s %3d%%\n' "$target" "$pct"
        fi
        last="$pct"
    done
    if [ -t 1 ]; then printf '\r\033[K'; fi
}

# ---------------------------------------------------------------------------
# Install, configure, build; then start the updater, or offer the stand-in.

if [ -z "${ORVIK_STANDIN_SHM:-}" ]; then
    case "${1:-}" in
        -h | --help) usage; exit 0 ;;
        --) shift ;;
    esac

    say "Checking the Debian packages the updater needs (missing ones are installed)"
    "$root/scripts/install-deps.sh" run || fail "installing the Debian packages failed (apt-get says why above)"

    mkdir -p "$build"
    log="$build/run-build.log"
    : >"$log"
    say "Configuring the build in $build"
    # The run preset leaves the tests out: they need the test packages
    # (scripts/install-deps.sh test), which starting the updater does not.
    cmake --preset run -B "$build" >>"$log" 2>&1 || fail "configuring failed" "$log"
    say "Building the updater and its helpers (the first build takes a minute or more)"
    # One target at a time: the build tool counts each one's progress apart.
    for target in orvik-updater orvik-midi-ports orvik-midi-receiver orvik-alsa-receiver \
        orvik-standin-report; do
        cmake --build "$build" -j "$(nproc)" --target "$target" 2>&1 | progress "$log" "$target" ||
            fail "building $target failed" "$log"
    done

    [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] ||
        fail "there is no graphical session here (neither DISPLAY nor WAYLAND_DISPLAY is set)"
    if "$build/tools/orvik-midi-ports" 2>/dev/null | has_instrument_port; then
        say "Starting the updater"
        exec "$build/orvik-updater" "$@"
    fi

    echo "No MIDI output port but the kernel's \"Midi Through\" was found on this computer."
    if [ -e /dev/snd/seq ]; then
        echo "Starting a stand-in instrument for a trial run: a receiver on the ALSA sequencer."
        ORVIK_STANDIN_SHM=shared exec "$self" "$@"
    fi
    echo "Starting a stand-in instrument for a trial run: a JACK server (dummy driver) and"
    echo "a receiver, in a /dev/shm of their own."
    # The server, the receiver and the updater (a JACK client too) must share
    # one /dev/shm; where none of their own can be made, the shared one does.
    if "$root/tests/private-shm.sh" true 2>/dev/null; then
        ORVIK_STANDIN_SHM=private exec "$root/tests/private-shm.sh" "$self" "$@"
    fi
    echo "(A private /dev/shm cannot be made here: the stand-in uses the shared one.)"
    ORVIK_STANDIN_SHM=shared exec "$self" "$@"
fi

# ---------------------------------------------------------------------------
# The stand-in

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
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -e /dev/snd/seq ]; then
    # The updater asks the ALSA sequencer first and lists its ports only: the
    # stand-in is a client of it, with the largest input pool the kernel gives.
    say "Starting the stand-in's receiver \"$standin\" on the ALSA sequencer"
    "$build/tools/orvik-alsa-receiver" --name "$standin" --pool 2000 --out "$work/received.txt" \
        --ready-file "$work/ready" 2>"$work/receiver.log" &
    receiver=$!
    pids=("$receiver")
else
    export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
    say "Starting the stand-in's JACK server \"$server\""
    jackd -n "$server" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 150); do
        [ "$(jack_wait -s "$server" -c 2>/dev/null)" = running ] && break
        kill -0 "${pids[0]}" 2>/dev/null || fail "the stand-in's JACK server ended at once" "$work/jackd.log"
        sleep 0.1
    done
    [ "$(jack_wait -s "$server" -c 2>/dev/null)" = running ] ||
        fail "the stand-in's JACK server did not come up within 15 s" "$work/jackd.log"

    say "Starting the stand-in's receiver \"$standin\""
    "$build/tools/orvik-midi-receiver" --name "$standin" --api jack --out "$work/received.txt" \
        --ready-file "$work/ready" 2>"$work/receiver.log" &
    receiver=$!
    pids=("$receiver" "${pids[@]}")
fi
for _ in $(seq 100); do
    [ -e "$work/ready" ] && break
    kill -0 "$receiver" 2>/dev/null || fail "the stand-in's receiver ended at once" "$work/receiver.log"
    sleep 0.1
done
[ -e "$work/ready" ] || fail "the stand-in's receiver did not open its port within 10 s" "$work/receiver.log"

say "Starting the updater"
# Every JACK client tries to lock the server's shared memory (some 40 MB and
# more) and says so when the user may not: harmless for a server without
# real-time scheduling, but alarming to read.
memlock="$(ulimit -l)"
if [ "$(id -u)" -ne 0 ] && [ "$memlock" != unlimited ] && [ "$memlock" -lt 262144 ]; then
    echo "(JACK may say \"Cannot lock down ... byte memory area\": harmless here, the stand-in"
    echo "needs no locked memory.)"
fi
if [ -e /dev/snd/seq ]; then
    echo "In the updater, choose the port \"$standin:$standin $(cat "$work/ready")\","
else
    echo "In the updater, choose the port \"$standin:$standin\","
fi
echo "load a firmware file and press SEND MIDI. Close the updater when done: the"
echo "stand-in then tells what it received."
# What the file chooser records from now on are the files of this run.
since="$(date -u +%Y-%m-%dT%H:%M:%S.%6NZ)"
status=0
"$build/orvik-updater" "$@" || status=$?
[ "$status" -eq 0 ] || echo "run.sh: the updater ended with status $status." >&2

# Let the receiver log what was still on its way, then report.
sleep 0.3
kill "$receiver" 2>/dev/null || true
wait "$receiver" 2>/dev/null || true

echo
recent="${XDG_DATA_HOME:-$HOME/.local/share}/recently-used.xbel"
report=("$build/tools/orvik-standin-report" "$work/received.txt")
[ -f "$recent" ] && report=("$build/tools/orvik-standin-report" --recent "$recent" --since "$since"
    "$work/received.txt")
reported=0
"${report[@]}" || reported=$?
# No file to compare with: the recent-files list may be switched off. Only
# someone at a terminal can say which file it was.
if [ "$reported" -eq 3 ] && [ -t 0 ]; then
    sent=()
    prompt="Which firmware file did you send? (its path; Enter when done) "
    while read -r -p "$prompt" answer && [ -n "$answer" ]; do
        sent+=("${answer/#\~/$HOME}")
        prompt="Another one? (its path; Enter when done) "
    done
    if [ ${#sent[@]} -gt 0 ]; then
        echo
        "${report[@]}" "${sent[@]}" || true
    fi
fi
exit "$status"
