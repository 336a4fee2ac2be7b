#!/usr/bin/env bash
# run.sh offers its stand-in when no port is an instrument: a list of only
# the kernel's "Midi Through" ports counts as none. Each case is a port list
# as orvik-midi-ports prints it, and whether it holds an instrument.
# With ORVIK_MIDI_PORTS (that program), also the list of this computer's
# sequencer: its "Midi Through" lines (client 14) alone hold none, and its
# other lines (in the ALSA tests' guest, the virmidi ports) hold one.
# Usage: instrument_ports.sh
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/ports.sh
source "$here/scripts/ports.sh"
failures=0

check() {
    local name="$1" want="$2" list="$3" got=no
    printf '%s' "$list" | has_instrument_port && got=yes
    if [ "$got" != "$want" ]; then
        echo "FAIL: $name: an instrument among them: $got, wanted $want"
        failures=$((failures + 1))
    fi
}

check "no port" no ""
check "one Midi Through port" no $'Midi Through:Midi Through Port-0 14:0\n'
check "several Midi Through ports" no \
    $'Midi Through:Midi Through Port-0 14:0\nMidi Through:Midi Through Port-1 14:1\n'
check "an instrument after Midi Through" yes \
    $'Midi Through:Midi Through Port-0 14:0\nOrvik Synth:Orvik Synth MIDI 1 20:0\n'
check "an instrument alone, last line unended" yes 'Orvik Synth:Orvik Synth MIDI 1 20:0'
check "a JACK port" yes $'Orvik Stand-in Instrument:Orvik Stand-in Instrument\n'
check "a name that only holds the words" yes $'My Midi Through Box:Port 1 24:0\n'

if [ -n "${ORVIK_MIDI_PORTS:-}" ] && [ -e /dev/snd/seq ]; then
    listed="$("$ORVIK_MIDI_PORTS")"
    through="$(grep ' 14:[0-9]*$' <<<"$listed" || true)"
    others="$(grep -v ' 14:[0-9]*$' <<<"$listed" || true)"
    if [ -z "$through" ]; then
        echo "FAIL: the sequencer lists no Midi Through port (client 14): $listed"
        failures=$((failures + 1))
    fi
    check "this sequencer's Midi Through ports" no "$through"
    [ -z "$others" ] || check "this sequencer's other ports" yes "$others"
fi
[ "$failures" -eq 0 ] && echo "instrument_ports: all cases pass"
exit $((failures > 0))
