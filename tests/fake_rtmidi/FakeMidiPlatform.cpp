// The platform seam of the MIDI test double: answers from fakemidi's state.

#include "midi/MidiPlatform.h"

#include <stdexcept>

#include "RtMidi.h"

bool alsaSequencerPresent() {
    return fakemidi::state().alsaSequencer;
}

struct ServerWatch::State {};

ServerWatch::ServerWatch() {
    if (fakemidi::state().watchFails)
        throw std::runtime_error("fake: no JACK server answers");
    ++fakemidi::state().watchesStarted;
}

ServerWatch::~ServerWatch() = default;

bool ServerWatch::alive() const {
    return fakemidi::state().serverAlive;
}

bool ServerWatch::drained() const {
    return fakemidi::state().serverDrains;
}

void ServerWatch::sent() {}
