#!/usr/bin/env bash
# Runs a command on a private Xvfb display of its own, so tests can run in
# parallel and on a machine without a screen. -displayfd picks a free display
# without racing other instances.
set -euo pipefail

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true' EXIT

export DISPLAY=":$display"
export GDK_BACKEND=x11
# No accessibility bus here unless a test starts one itself.
export NO_AT_BRIDGE="${NO_AT_BRIDGE:-1}"
"$@"
