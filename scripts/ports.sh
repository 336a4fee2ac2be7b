# Sourced by run.sh (and its test): what a list of MIDI output ports holds.

# True when the port names on standard input, one a line as orvik-midi-ports
# prints them, hold one that is not the kernel's "Midi Through": that one is
# there wherever the ALSA sequencer is, and is no instrument.
has_instrument_port() {
    # Read to the end, not stopped at the first: a writer cut off would fail
    # the pipeline (pipefail).
    grep -v '^Midi Through:' | grep . >/dev/null
}
