#!/usr/bin/env bash
# Runs a command with a private, empty /dev/shm of its own, where JACK keeps
# its servers' registry, sockets and shared memory. A JACK server started in
# it can neither be failed by what earlier runs left in the shared one nor
# leave anything there: the mount ends with the command.
#
# As root a mount namespace is enough; otherwise a user namespace maps the
# caller to root inside it, so that the mount is allowed.
set -euo pipefail

if [ "${ORVIK_PRIVATE_SHM:-}" != "$$" ]; then
    ns=(--mount --propagation private)
    [ "$(id -u)" -ne 0 ] && ns+=(--map-root-user)
    exec unshare "${ns[@]}" -- bash -c 'export ORVIK_PRIVATE_SHM=$$; exec "$0" "$@"' "$0" "$@"
fi
mount -t tmpfs -o mode=1777,size=256m orvik-shm /dev/shm
unset ORVIK_PRIVATE_SHM
exec "$@"
