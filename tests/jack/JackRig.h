#pragma once
// A private JACK server with its dummy driver and the MIDI receiver on it:
// a real MIDI service for the end-to-end tests and the pacing benchmark.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class JackRig {
public:
    // One message as the receiver logged it.
    struct Received {
        std::int64_t ns; // CLOCK_MONOTONIC at arrival
        std::vector<unsigned char> bytes;
    };

    // Starts the server (a name of its own, `periodFrames` at 48 kHz) and the
    // receiver, and points this process's JACK clients at the server.
    // Throws std::runtime_error when either does not come up.
    explicit JackRig(int periodFrames = 256);
    // Stops the receiver and the server by process id.
    ~JackRig();
    JackRig(const JackRig&) = delete;
    JackRig& operator=(const JackRig&) = delete;

    // Ends the receiver, as a receiving program that quits.
    void stopReceiver();
    // Sends `signal` to the server (SIGSTOP, SIGCONT).
    void signalServer(int signal);
    // Sends `signal` to the server and waits for it to end.
    void killServer(int signal);

    // The receiver's input port, as the program lists it.
    static std::string receiverPort();
    // Length of one JACK period.
    std::chrono::microseconds period() const;
    // Every message received so far.
    std::vector<Received> received() const;
    // Waits until at least `count` messages have arrived or `timeout` passed;
    // returns what has arrived.
    std::vector<Received> waitFor(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    std::string dir_;
    std::string server_;
    std::string previousServer_; // JACK_DEFAULT_SERVER before this rig, restored after it
    int periodFrames_;
    pid_t jackd_ = -1;
    pid_t receiver_ = -1;
};

// CLOCK_MONOTONIC now, in nanoseconds: the receiver's clock.
std::int64_t monotonicNs();
