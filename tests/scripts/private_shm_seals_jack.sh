#!/usr/bin/env bash
# Checks that tests/private-shm.sh seals a JACK server off from the /dev/shm
# it is started from, both ways. That /dev/shm is first filled the way killed
# servers fill it: servers are killed with SIGKILL until the registry takes no
# new one ("Too many servers already active"). A server under the wrapper must
# then start all the same, in an empty /dev/shm, and leave the filled one
# exactly as it was, although it is killed too.
#
# The filled /dev/shm is itself a private one: filling the machine's own would
# fail every other JACK server started meanwhile.
#
# Exit status: 0 when sealed, 1 when not, 77 when this machine cannot make a
# private /dev/shm (no user namespaces for a user other than root).
set -euo pipefail
wrapper="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/private-shm.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ "${1:-}" != --filled ]; then
    status=0
    "$wrapper" "$0" --filled || status=$?
    [ "$status" -eq 77 ] && echo "SKIP: no private /dev/shm on this machine" >&2
    exit "$status"
fi

export JACK_NO_AUDIO_RESERVATION=1
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts server $1 with its output in $work/$1.log; sets `server` to its
# process id. Returns 0 once a client can reach it, 1 when it ended first.
start_server() {
    jackd -n "$1" --no-realtime -d dummy -r 48000 -p 256 >"$work/$1.log" 2>&1 &
    server=$!
    pids+=("$server")
    for _ in $(seq 300); do
        [ "$(jack_wait -s "$1" -c 2>/dev/null)" = running ] && return 0
        kill -0 "$server" 2>/dev/null || return 1
        sleep 0.05
    done
    fail "server $1 neither came up nor ended within 15 s: $(tail -3 "$work/$1.log")"
}

# What a JACK server could have changed in /dev/shm: names, types, sizes and
# the contents of the files (the registry above all).
snapshot() {
    (cd /dev/shm && find . -printf '%p %y %s\n' | sort && find . -type f -exec md5sum {} + | sort)
}

# A killed server keeps its slot in the registry, since no other server
# reclaims a slot held under another name.
stale=0
while start_server "orvik-stale-$$-$stale"; do
    kill -9 "$server"
    wait "$server" 2>/dev/null || true
    stale=$((stale + 1))
    [ "$stale" -lt 64 ] || fail "64 killed servers and the registry still takes more"
done
grep -q "Too many servers already active" "$work/orvik-stale-$$-$stale.log" ||
    fail "after $stale killed servers a new one failed for another reason:" \
        "$(tail -5 "$work/orvik-stale-$$-$stale.log")"
echo "$stale killed servers fill the registry; the next one says \"Too many servers already active\""

before="$(snapshot)"
inner="orvik-sealed-$$"
"$wrapper" bash -c '
    set -euo pipefail
    [ -z "$(ls -A /dev/shm)" ] || { echo "FAIL: the private /dev/shm is not empty: $(ls -A /dev/shm)" >&2; exit 1; }
    jackd -n "$1" --no-realtime -d dummy -r 48000 -p 256 >"$2" 2>&1 &
    server=$!
    for _ in $(seq 300); do
        [ "$(jack_wait -s "$1" -c 2>/dev/null)" = running ] && break
        kill -0 "$server" 2>/dev/null || { echo "FAIL: the server under the wrapper ended:" >&2; tail -5 "$2" >&2; exit 1; }
        sleep 0.05
    done
    [ "$(jack_wait -s "$1" -c 2>/dev/null)" = running ] || { echo "FAIL: the server under the wrapper did not come up" >&2; exit 1; }
    [ -e /dev/shm/jack-shm-registry ] || { echo "FAIL: the server under the wrapper keeps no registry in its /dev/shm" >&2; exit 1; }
    kill -9 "$server"
    wait "$server" 2>/dev/null || true
' sealed "$inner" "$work/$inner.log" || fail "the server under the wrapper did not run as it should"
echo "a server under the wrapper ran in an empty /dev/shm of its own"

after="$(snapshot)"
if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "the server under the wrapper changed the /dev/shm outside it"
fi
echo "the /dev/shm outside is unchanged"
