// The platform seam of the MIDI test double: answers from fakemidi's state.

#include "midi/MidiPlatform.h"

#include <stdexcept>

#include "RtMidi.h"

bool alsaSequencerPresent() {
    return fakemidi::state().alsaSequencer;
}

struct ServerWatch::State {};

ServerWatch::ServerWatch() {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    if (fakemidi::state().watchFails)
        throw std::runtime_error("fake: no JACK server answers");
    ++fakemidi::state().watchesStarted;
}

ServerWatch::~ServerWatch() = default;

bool ServerWatch::alive() const {
    return fakemidi::state().serverAlive;
}

unsigned long long ServerWatch::cycles() const {
    // A server that drains runs two cycles between any two looks, enough to
    // empty RtMidi's buffer; a stopped one stands still.
    static unsigned long long count = 0;
    if (fakemidi::state().serverDrains)
        count += 2;
    return count;
}
