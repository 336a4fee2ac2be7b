// The platform seam of the MIDI test double: answers from fakemidi's state.

#include "midi/service/MidiPlatform.h"

#include <algorithm>
#include <stdexcept>

#include "RtMidi.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

} // namespace

bool alsaSequencerPresent(std::string* said) {
    if (!fakemidi::state().alsaSequencer && said)
        *said = fakemidi::kNoSequencerSaid;
    return fakemidi::state().alsaSequencer;
}

bool jackServerAnswers(std::string* said) {
    const Guard guard(fakemidi::callLock());
    if (!fakemidi::state().jackServerRuns && said)
        *said = fakemidi::kNoJackSaid;
    return fakemidi::state().jackServerRuns;
}

bool jackServerAnswersQuietly() {
    return jackServerAnswers();
}

// Drops the handler it is given, so the double never passes a JACK message on.
void routeJackMessages(void (*)(const char*)) {}

AlsaPortFacts alsaPortFacts(const std::string& name, const std::string&) {
    const Guard guard(fakemidi::callLock());
    AlsaPortFacts facts;
    // The double's connections stand for the sequencer's subscriptions.
    for (const auto& c : fakemidi::state().connections)
        if (c.second == name && fakemidi::state().alsaSubscribed)
            facts.senders.push_back(c.first);
    facts.largest = fakemidi::state().alsaPortLargest;
    facts.room = fakemidi::state().alsaPortRoom;
    return facts;
}

struct ServerWatch::State {};

ServerWatch::ServerWatch() {
    const Guard guard(fakemidi::callLock());
    // The failure comes before the count, so watchesStarted tells only of watches that came into
    // being.
    if (fakemidi::state().watchFails)
        throw std::runtime_error("fake: no JACK server answers");
    ++fakemidi::state().watchesStarted;
}

ServerWatch::~ServerWatch() = default;

bool ServerWatch::alive() const {
    const Guard guard(fakemidi::callLock());
    return fakemidi::state().serverAlive;
}

unsigned long long ServerWatch::cycles() const {
    // A server that drains runs three cycles between any two looks, enough
    // to empty RtMidi's buffer and tell of an overrun; a stopped or dead one
    // stands still.
    const Guard guard(fakemidi::callLock());
    fakemidi::State& s = fakemidi::state();
    if (s.serverDrains && s.serverAlive)
        s.cycles += 3;
    return s.cycles;
}

std::chrono::steady_clock::time_point ServerWatch::cycleStarted(unsigned long long n) const {
    const Guard guard(fakemidi::callLock());
    const fakemidi::State& s = fakemidi::state();
    if (s.changeTold && n > s.changeCycle)
        return s.cycleStart + std::chrono::nanoseconds(2);
    return s.cycleStart;
}

std::chrono::microseconds ServerWatch::period() const {
    const Guard guard(fakemidi::callLock());
    return fakemidi::state().period;
}

bool ServerWatch::running() const {
    const Guard guard(fakemidi::callLock());
    return fakemidi::state().serverRuns;
}

unsigned long long ServerWatch::xruns() const {
    const Guard guard(fakemidi::callLock());
    return fakemidi::state().xruns;
}

// The cycle is ignored: the answer is the overrun total at the time of the call, and xruns() takes
// the lock.
unsigned long long ServerWatch::xrunsAtCycle(unsigned long long) const {
    return xruns();
}

std::vector<std::string> ServerWatch::connectionsOf(const std::string& port) const {
    const Guard guard(fakemidi::callLock());
    std::vector<std::string> peers;
    // The port may stand at either end of a pair. With {A, B} and {B, C} stored, asking for B
    // gives A, then C, in the set's order; an unknown port gives an empty list.
    for (const auto& c : fakemidi::state().connections) {
        if (c.first == port)
            peers.push_back(c.second);
        if (c.second == port)
            peers.push_back(c.first);
    }
    return peers;
}

unsigned long long ServerWatch::portChanges() const {
    const Guard guard(fakemidi::callLock());
    return fakemidi::state().portChanges;
}

std::string ServerWatch::portIdentity(const std::string& port) const {
    const Guard guard(fakemidi::callLock());
    fakemidi::State& s = fakemidi::state();
    // The watch is a JACK client: it sees the JACK server's ports.
    const std::vector<std::string>& names = s.ports[RtMidi::UNIX_JACK];
    if (std::find(names.begin(), names.end(), port) == names.end())
        return "";
    return port + "#" + std::to_string(s.registrations[port]);
}

// On the double's own time line (see State::changeTold), where everything
// is long ago: `since` is not looked at.
std::chrono::steady_clock::time_point
ServerWatch::firstChangeToldAfter(std::chrono::steady_clock::time_point) const {
    const Guard guard(fakemidi::callLock());
    const fakemidi::State& s = fakemidi::state();
    return s.changeTold ? s.cycleStart + std::chrono::nanoseconds(1)
                        : std::chrono::steady_clock::time_point{};
}
