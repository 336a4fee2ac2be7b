#pragma once
// A private JACK server with its dummy driver and the MIDI receiver on it:
// a real MIDI service for the end-to-end tests and the pacing benchmark.
// The server is jackd's, or PipeWire's with its JACK library.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tools/ReceiverLog.h"

// The period the tests run their servers with: 21 ms at 48 kHz. JACK's dummy
// driver runs without real-time scheduling, and on a small, busy machine
// (two cores, sanitized clients) shorter periods miss their deadline and
// drop MIDI in the xrun; the benchmarks keep the default.
constexpr int kTestPeriodFrames = 1024;

// Which JACK server a rig runs.
enum class JackServer {
    Jackd,
    // PipeWire with its dummy driver and no session manager: RtMidi links its
    // ports itself. Its JACK library replaces jackd's only in the programs the
    // rig's process starts (the receiver, orvik-flash): this process has
    // jackd's loaded already, so its own JACK clients cannot reach PipeWire.
    PipeWire,
};

// Thrown when PipeWire cannot run here (not installed, or it does not come
// up): the test skips, saying why, instead of failing.
class JackServerUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JackRig {
public:
    // One message as the receiver logged it.
    using Received = ReceivedMessage;

    // Starts the server (a name of its own, `periodFrames` at 48 kHz) and the
    // receiver, and points the JACK clients of the programs this process
    // starts at the server, and for jackd this process's own too. Throws
    // JackServerUnavailable when PipeWire cannot run here, std::runtime_error
    // when a server or the receiver does not come up.
    explicit JackRig(int periodFrames = 256, JackServer server = JackServer::Jackd);
    // Stops the receiver and the server by process id.
    ~JackRig();
    JackRig(const JackRig&) = delete;
    JackRig& operator=(const JackRig&) = delete;

    // Ends the receiver, as a receiving program that quits.
    void stopReceiver();
    // Starts one more receiver on the server, named `name`; returns its number
    // (the first receiver is 0). Throws std::runtime_error when it does not come up.
    std::size_t addReceiver(const std::string& name);
    // The same, with more options for the receiver (such as --sleep-on N:MS).
    std::size_t addReceiver(const std::string& name, const std::vector<std::string>& options);
    // Ends the first receiver and starts another under its name, as an
    // instrument that is power-cycled: listed as before, a port nobody has
    // connected. Returns its number; throws as addReceiver.
    std::size_t restartReceiver();
    // Ends receiver `i`.
    void stopReceiver(std::size_t i);
    // Sends `signal` to the server (SIGSTOP, SIGCONT).
    void signalServer(int signal);
    // Sends `signal` to the server and waits for it to end.
    void killServer(int signal);

    // The first receiver's client name.
    static std::string receiverName();
    // The receiver's input port, as the program lists it.
    static std::string receiverPort();
    // Receiver `i`'s input port.
    std::string receiverPort(std::size_t i) const;
    // Length of one JACK period.
    std::chrono::microseconds period() const;
    // Every message received so far.
    std::vector<Received> received() const;
    // Every message receiver `i` received so far.
    std::vector<Received> received(std::size_t i) const;
    // Waits until at least `count` messages have arrived or `timeout` passed;
    // returns what has arrived.
    std::vector<Received> waitFor(std::size_t count, std::chrono::milliseconds timeout) const;
    // The same for receiver `i`.
    std::vector<Received> waitFor(std::size_t i, std::size_t count,
                                  std::chrono::milliseconds timeout) const;

private:
    // Starts jackd with its dummy driver.
    void startJackd();
    // Writes PipeWire's configuration for the server and its JACK clients and
    // starts it. Throws JackServerUnavailable when PipeWire is not installed.
    void startPipeWire();
    // True once the server takes JACK clients, false when it ended or 15 s passed.
    bool serverAnswers();
    // Sets an environment variable for the rig's lifetime.
    void setEnv(const std::string& name, const std::string& value);
    // Stops the receivers and the server and restores the environment.
    void release();
    // Starts a receiver named `name` whose files end in `suffix`; returns once
    // its port is open. Throws std::runtime_error, the receiver stopped, when not.
    pid_t startReceiver(const std::string& name, const std::string& suffix,
                        const std::vector<std::string>& options = {}) const;
    std::string logOf(std::size_t i) const;

    ScratchDir dir_; // the servers' and receivers' files
    std::string server_;
    // Variables this rig set, with their values before it (none: unset), restored after it.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
    int periodFrames_;
    pid_t serverPid_ = -1;
    pid_t receiver_ = -1;
    std::vector<std::string> extraNames_; // receivers 1, 2, ...
    std::vector<pid_t> extras_;
};

// The bytes of each message received, in order.
std::vector<std::vector<unsigned char>> bytesOf(const std::vector<JackRig::Received>& got);

// CLOCK_MONOTONIC now, in nanoseconds: the receiver's clock.
std::int64_t monotonicNs();
