#!/usr/bin/env bash
# Runs a command with a private, empty /dev/shm of its own, where JACK keeps
# its servers' registry, sockets and shared memory. A JACK server started in
# it can neither be failed by what earlier runs left in the shared one nor
# leave anything there: the mount ends with the command.
#
# As root a mount namespace is enough. Otherwise a user namespace grants the
# right to mount: the caller keeps its own user id in it, since a program
# that believes it is root there is refused by the session's D-Bus (libdbus
# sends that id to prove who it is), and the rights are dropped again before
# the command starts.
#
# With --private-lock first, /run/lock is one of the command's own as well,
# empty: the programs keep their port locks there, the same place for every
# process and user of the computer, and a test's locks must neither meet the
# computer's nor be left there. ORVIK_PRIVATE_LOCK=1 then tells the command so.
#
# Exit status: the command's, or 77 when no private /dev/shm (or /run/lock)
# can be made here.
set -euo pipefail

private_lock=
if [ "${1:-}" = --private-lock ]; then
    private_lock=1
    shift
fi

if [ "${ORVIK_PRIVATE_SHM:-}" != "$$" ]; then
    ns=(--mount --propagation private)
    [ "$(id -u)" -ne 0 ] && ns+=(--map-current-user --keep-caps)
    if ! unshare "${ns[@]}" -- true 2>/dev/null; then
        echo "private-shm.sh: cannot make a private /dev/shm here: unshare ${ns[*]} is refused" \
            "(as a user other than root it needs user namespaces, which this kernel or its" \
            "security policy does not allow)" >&2
        exit 77
    fi
    if [ -n "$private_lock" ] && [ ! -d /run/lock ]; then
        echo "private-shm.sh: cannot make a private /run/lock here: there is no /run/lock" >&2
        exit 77
    fi
    exec unshare "${ns[@]}" -- bash -c 'export ORVIK_PRIVATE_SHM=$$; exec "$0" "$@"' "$0" \
        ${private_lock:+--private-lock} "$@"
fi
# A JACK server maps some 100 MiB there, and a test may run a few at once:
# the size is tmpfs's default, half the memory, which is only a limit.
mount -t tmpfs -o mode=1777 orvik-shm /dev/shm
unset ORVIK_PRIVATE_SHM
if [ -n "$private_lock" ]; then
    mount -t tmpfs -o mode=1777,size=1m orvik-lock /run/lock
    export ORVIK_PRIVATE_LOCK=1
fi
if [ "$(id -u)" -ne 0 ]; then
    exec setpriv --inh-caps=-all --ambient-caps=-all -- "$@"
fi
exec "$@"
