#pragma once
// What the program asks of the MIDI service beside RtMidi, where RtMidi cannot
// tell: whether an ALSA sequencer exists, whether the program's ALSA output is
// still subscribed to its port and how much that port takes, and whether a
// JACK server still runs, takes what it is given and keeps the program's
// output connected. Built
// against the real service for the programs, and against a test double for
// the window tests.

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The device through which a program reaches the ALSA sequencer.
constexpr char kAlsaSequencerDevice[] = "/dev/snd/seq";

// True when this computer has an ALSA sequencer to open; on Windows, where
// the system's own service (WinMM) is always there, always. When not, and
// `said` is given, puts there what the system said of the sequencer's
// device. Cannot fail.
bool alsaSequencerPresent(std::string* said = nullptr);

// True when a JACK server takes a client (never starts one). A stopped
// server never answers: the call then waits until it resumes. When not, and
// `said` is given, puts there what libjack said. Cannot fail.
bool jackServerAnswers(std::string* said = nullptr);

// The same, with what libjack says while it asks (that no server runs) told
// nowhere, where the programs ask only in case a server runs beside the
// sequencer, and would otherwise tell it where JACK is not used at all.
// Cannot fail.
bool jackServerAnswersQuietly();

// Hands everything libjack would print (its errors and its information) to
// `report`, from whichever thread libjack is on, for the whole process.
// Cannot fail.
void routeJackMessages(void (*report)(const char* text));

// What the ALSA sequencer tells of a destination port, where RtMidi's ALSA
// backend does not: which ports are subscribed to write to it (a receiver
// that restarted under its name and number has none of the old ones, nor has
// one a patchbay cut off), and the largest message it can take at all.
struct AlsaPortFacts {
    // The addresses ("client:port") of the ports subscribed to write to it
    // whose name is the `ownPort` asked about.
    std::vector<std::string> senders;
    // Every port subscribed to write to it, named as RtMidi's ALSA backend
    // names ports ("client name:port name client:port"), in the sequencer's
    // order: another program's among them would mix into what is sent.
    std::vector<std::string> writers;
    // A program's input pool holds one event of so many bytes at most; a
    // kernel client that writes a rawmidi device, that device's buffer.
    // Largest size_t when the sequencer tells no limit.
    std::size_t largest = std::numeric_limits<std::size_t>::max();
    // The largest message it can take now: a program's pool holds what it
    // has not read yet, and the sequencer refuses what no longer fits.
    std::size_t room = std::numeric_limits<std::size_t>::max();
    // A program's pool has not one cell free: a notice the kernel puts there
    // (as when our port's subscription ends) then finds none, and the kernel
    // empties the pool, dropping every event it holds.
    bool full = false;
};

// Asks the sequencer about the port RtMidi's ALSA backend lists as `name`
// (its address, client:port, ends the name), through a client of this
// process's own. Cannot fail: with no sequencer or no such port, no sender
// is subscribed and no limit is known. On Windows, where there is no ALSA,
// it always answers so.
AlsaPortFacts alsaPortFacts(const std::string& name, const std::string& ownPort);

// Watches the JACK server that the program's JACK outputs talk to.
//
// RtMidi's JACK backend keeps listing the ports of a server that has died, and
// its send spins until its ring buffer has room, which no dead or stopped
// server ever makes. It also never says when its connection is lost: an
// instrument that restarts comes back as a new port under the old name,
// unconnected. The watch is a client of its own on the same server: it learns
// of a shutdown from JACK's shutdown callback, counts the server's process
// cycles and when each began, counts the server's overruns (xruns) and its
// port changes, and reads the server's connections and its ports' identities.
// One watch serves every output of the process.
class ServerWatch {
public:
    // Joins the server the JACK backend uses (never starts one).
    // Throws std::runtime_error when no server answers.
    ServerWatch();
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // False once the server has shut down or quit.
    bool alive() const;
    // The number of process cycles the server has run so far. Cannot fail.
    unsigned long long cycles() const;
    // When cycle `n` (counted from 1) began, for one of the last few thousand
    // cycles; the zero time point when that is not known. Cannot fail.
    std::chrono::steady_clock::time_point cycleStarted(unsigned long long n) const;
    // The length of one process cycle. Cannot fail.
    std::chrono::microseconds period() const;
    // True while the server runs its cycles in their stride: false when it has
    // run none lately (stopped), and for its first cycles as it resumes, which
    // can drop what it was given. Cannot fail.
    bool running() const;
    // The number of overruns the server has told of so far. Cannot fail.
    unsigned long long xruns() const;
    // The number of overruns told of when cycle `n` began, for the cycles
    // cycleStarted knows; else the number now. Cannot fail.
    unsigned long long xrunsAtCycle(unsigned long long n) const;
    // The full names of the ports connected to port `port`; none when there
    // is no such port. Cannot fail.
    std::vector<std::string> connectionsOf(const std::string& port) const;
    // How many times a port has come, gone or been renamed on the server so
    // far: a change means the port list is worth reading again. Cannot fail.
    unsigned long long portChanges() const;
    // What tells port `port` apart from any port registered before or after
    // it under the same name (JACK: its UUID, and how many ports of its name
    // were removed before it); empty when there is no such port. Cannot fail.
    std::string portIdentity(const std::string& port) const;
    // The first time after `since` that the server told of a port or a
    // connection that came or went, or of its own end, among the last few
    // hundred times it did; the zero time point when none. Cannot fail.
    std::chrono::steady_clock::time_point
    firstChangeToldAfter(std::chrono::steady_clock::time_point since) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
