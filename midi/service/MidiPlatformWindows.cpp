// The MIDI service beside RtMidi on Windows: WinMM, which is always there and
// has no server to watch. RtMidi opens no JACK output here, so no watch is
// ever made; a device that is gone shows only as a failed send or a port
// missing from the list.

#include "midi/service/MidiPlatform.h"

#include <stdexcept>

// ---------------------------------------------------------------------------
// Implementation

bool alsaSequencerPresent(std::string*) {
    return true;
}

bool jackServerAnswers(std::string* said) {
    if (said)
        *said = "not built in";
    return false;
}

bool jackServerAnswersQuietly() {
    return false;
}

void routeJackMessages(void (*)(const char*)) {}

// No ALSA output is ever opened here: the callers never ask.
AlsaPortFacts alsaPortFacts(const std::string&, const std::string&) {
    return {};
}

struct ServerWatch::State {};

ServerWatch::ServerWatch() {
    throw std::runtime_error("ServerWatch: there is no JACK server on Windows");
}

ServerWatch::~ServerWatch() = default;

bool ServerWatch::alive() const {
    return false;
}

unsigned long long ServerWatch::cycles() const {
    return 0;
}

std::chrono::steady_clock::time_point ServerWatch::cycleStarted(unsigned long long) const {
    return {};
}

std::chrono::microseconds ServerWatch::period() const {
    return std::chrono::microseconds(0);
}

bool ServerWatch::running() const {
    return false;
}

unsigned long long ServerWatch::xruns() const {
    return 0;
}

unsigned long long ServerWatch::xrunsAtCycle(unsigned long long) const {
    return 0;
}

std::vector<std::string> ServerWatch::connectionsOf(const std::string&) const {
    return {};
}

unsigned long long ServerWatch::portChanges() const {
    return 0;
}

std::string ServerWatch::portIdentity(const std::string&) const {
    return "";
}

std::chrono::steady_clock::time_point
ServerWatch::firstChangeToldAfter(std::chrono::steady_clock::time_point) const {
    return {};
}
