#!/usr/bin/env bash
# Runs each test program given, the window's on an Xvfb display of its own,
# in the one guest boot; fails when any of them failed.
#
#   tests/alsa/run-all.sh FLASH_TESTS WINDOW_TESTS
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
status=0
"$1" || status=1
"$here/../with-xvfb.sh" "$2" || status=1
exit "$status"
