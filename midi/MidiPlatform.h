#pragma once
// What the program asks of the MIDI service beside RtMidi, where RtMidi cannot
// tell: whether an ALSA sequencer exists, and whether a JACK server still runs
// and takes what it is given. Built against the real service for the
// programs, and against a test double for the window tests.

#include <memory>

// True when this computer has an ALSA sequencer to open. Cannot fail.
bool alsaSequencerPresent();

// Watches the JACK server that the program's JACK outputs talk to.
//
// RtMidi's JACK backend keeps listing the ports of a server that has died, and
// its send spins until its ring buffer has room, which no dead or stopped
// server ever makes. The watch is a client of its own on the same server: it
// learns of a shutdown from JACK's shutdown callback and counts the server's
// process cycles, so that a send is only made into a buffer the server has
// emptied. One watch serves every output of the process.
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

private:
    struct State;
    std::unique_ptr<State> state_;
};
