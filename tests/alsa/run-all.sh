#!/usr/bin/env bash
# Runs each test program given, the window's on an Xvfb display of its own,
# and run.sh's choice of the stand-in against the sequencer's own port list
# (through ORVIK_MIDI_PORTS), in the one guest boot; fails when any of them
# failed.
#
#   tests/alsa/run-all.sh FLASH_TESTS WINDOW_TESTS ORVIK_MIDI_PORTS
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
status=0
"$1" || status=1
"$here/../with-xvfb.sh" "$2" || status=1
ORVIK_MIDI_PORTS="$3" "$here/../scripts/instrument_ports.sh" || status=1
exit "$status"
