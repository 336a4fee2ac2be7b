#pragma once
// A test double of the MIDI library, linked in place of RtMidi for the window
// tests. It offers the classes and calls the program uses, under the same
// names; ports, names and failures are set by the test through fakemidi.

#include <chrono>
#include <exception>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The library's error: what failed, and how.
class RtMidiError : public std::exception {
public:
    enum Type {
        WARNING,
        DEBUG_WARNING,
        UNSPECIFIED,
        NO_DEVICES_FOUND,
        INVALID_DEVICE,
        MEMORY_ERROR,
        INVALID_PARAMETER,
        INVALID_USE,
        DRIVER_ERROR,
        SYSTEM_ERROR,
        THREAD_ERROR
    };

    RtMidiError(const std::string& message, Type type = UNSPECIFIED)
        : message_(message), type_(type) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& getMessage() const { return message_; }
    Type getType() const { return type_; }

private:
    std::string message_;
    Type type_;
};

using RtMidiErrorCallback = void (*)(RtMidiError::Type type, const std::string& errorText,
                                     void* userData);

// The library's backends and the list of those built in.
class RtMidi {
public:
    enum Api {
        UNSPECIFIED,
        MACOSX_CORE,
        LINUX_ALSA,
        UNIX_JACK,
        WINDOWS_MM,
        RTMIDI_DUMMY,
        NUM_APIS
    };
    static void getCompiledApi(std::vector<Api>& apis);
};

// One output object, as the program uses it.
class RtMidiOut {
public:
    RtMidiOut(RtMidi::Api api = RtMidi::UNSPECIFIED,
              const std::string& clientName = "RtMidi Output Client");
    ~RtMidiOut();
    RtMidiOut(const RtMidiOut&) = delete;
    RtMidiOut& operator=(const RtMidiOut&) = delete;

    RtMidi::Api getCurrentApi() const { return api_; }
    unsigned int getPortCount();
    std::string getPortName(unsigned int portNumber = 0);
    void openPort(unsigned int portNumber = 0, const std::string& portName = "RtMidi Output");
    void closePort();
    bool isPortOpen() const { return open_; }
    void sendMessage(const std::vector<unsigned char>* message);
    void setErrorCallback(RtMidiErrorCallback callback = nullptr, void* userData = nullptr);

private:
    // Reports like the library: to the callback when one is set, else a
    // warning to standard error and an error as an exception.
    void error(RtMidiError::Type type, const std::string& text);

    RtMidi::Api api_;
    bool open_ = false;
    std::string ownPort_; // the full name of this object's own port
    RtMidiErrorCallback callback_ = nullptr;
    void* userData_ = nullptr;
};

// One input object: lists no port and hears nothing, for the sources that
// hold one to build.
class RtMidiIn {
public:
    RtMidiIn(RtMidi::Api api = RtMidi::UNSPECIFIED,
             const std::string& clientName = "RtMidi Input Client")
        : api_(api) {
        static_cast<void>(clientName);
    }
    RtMidi::Api getCurrentApi() const { return api_; }
    unsigned int getPortCount() { return 0; }
    std::string getPortName(unsigned int = 0) { return ""; }
    void openPort(unsigned int = 0, const std::string& = "RtMidi Input") { open_ = true; }
    void closePort() { open_ = false; }
    bool isPortOpen() const { return open_; }
    void ignoreTypes(bool = true, bool = true, bool = true) {}
    double getMessage(std::vector<unsigned char>* message) {
        message->clear();
        return 0.0;
    }
    void setErrorCallback(RtMidiErrorCallback = nullptr, void* = nullptr) {}

private:
    RtMidi::Api api_;
    bool open_ = false;
};

namespace fakemidi {

// What the platform seam says of a missing sequencer and a missing JACK server.
constexpr char kNoSequencerSaid[] = "No such file or directory";
constexpr char kNoJackSaid[] = "no server is running";
// What a backend whose port count fails says (see failingPortCounts).
constexpr char kFailedPortCount[] = "fake: getPortCount: cannot list the ports";

// One call the program made on an output object.
struct Call {
    enum Kind { Create, Open, Close, Send, Destroy } kind = Create;
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    unsigned port = 0;                // Open
    std::string clientName;           // Create
    std::string portName;             // Open
    bool wasOpen = false;             // Close: whether a port was open
    std::vector<unsigned char> bytes; // Send
};

// What the double does, and what it saw; reset() between tests.
struct State {
    std::vector<RtMidi::Api> compiledApis{RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
    // The backend an unspecified output object gets; one in failingApis makes it throw.
    RtMidi::Api defaultApi = RtMidi::UNIX_JACK;
    std::set<RtMidi::Api> failingApis;
    // Port names per backend, in port order.
    std::map<RtMidi::Api, std::vector<std::string>> ports;
    std::set<unsigned> failingOpens;    // port numbers whose open throws
    std::set<unsigned> warningOpens;    // port numbers whose open only warns
    std::set<std::size_t> failingSends; // send indices (from 0) that raise an error
    std::set<std::size_t> warningSends; // send indices that only warn
    // Backends whose port count raises an error.
    std::set<RtMidi::Api> failingPortCounts;
    // What the platform seam reports (see midi/service/MidiPlatform.h).
    bool alsaSequencer = true;
    // What the sequencer tells of an ALSA port: false hides the output's
    // subscription (the connection) from it; the largest message it takes.
    bool alsaSubscribed = true;
    std::size_t alsaPortLargest = std::numeric_limits<std::size_t>::max();
    std::size_t alsaPortRoom = std::numeric_limits<std::size_t>::max(); // and now
    // A JACK server takes clients.
    bool jackServerRuns = true;
    bool serverAlive = true;  // false: the JACK server has shut down
    bool serverDrains = true; // false: the server takes nothing (stopped)
    bool serverRuns = true;   // false: it runs no cycles in their stride (held)
    bool watchFails = false;  // the server cannot be watched
    int watchesStarted = 0;
    unsigned long long cycles = 0; // the server's cycles: three more at each look while it
                                   // drains and is alive
    // When every cycle began: long ago, so that the pace never holds a
    // message, unless a test says otherwise.
    std::chrono::steady_clock::time_point cycleStart{std::chrono::nanoseconds(1)};
    std::chrono::microseconds period{0};
    unsigned long long xruns = 0;       // overruns the server has told of
    unsigned long long portChanges = 0; // the server's port notices (see changePorts)
    // The server's connections (from, to): an open port connects the output
    // object's own port ("fake client N:RtMidi Output") to the one chosen.
    std::set<std::pair<std::string, std::string>> connections;
    bool connectFails = false; // opens make no connection
    // How many times each port name was registered again (see reregister):
    // a part of the identity the watch gives a listed port.
    std::map<std::string, unsigned> registrations;
    // Whether the server has told of a change (see disconnect, reregister),
    // and its cycle count then: the cycles after it began after it, a
    // nanosecond after cycleStart, which keeps the pace as it was.
    bool changeTold = false;
    unsigned long long changeCycle = 0;
    int createdObjects = 0;
    // How long making an output object takes, as a stopped server makes it wait.
    std::chrono::milliseconds createDelay{0};
    std::function<void()> onSend; // runs after each message handed over
    // How long each send holds its caller, as WinMM's does until its driver
    // has sent the whole message; spent outside the lock, so other calls go on.
    std::chrono::milliseconds sendTime{0};
    // Sends that hold their caller: how many are under way, and when each
    // began and returned, in order.
    int sendsUnderway = 0;
    std::vector<
        std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
        sendSpans;
    std::vector<Call> calls;
    // Off for long runs: sends then only add to `stream`.
    bool recordSends = true;
    std::vector<unsigned char> stream; // every byte handed over, in order
    std::size_t sends = 0;
    int live = 0;            // output objects not yet destroyed
    int portCountsAsked = 0; // getPortCount calls, on any object
};

State& state();
// Held by every call into the double: a program that sends to several ports
// at once uses output objects on several threads.
std::recursive_mutex& callLock();
void reset();
// Gives the default backend these port names.
void setPorts(const std::vector<std::string>& names);
// The calls of one kind, in order.
std::vector<Call> callsOf(Call::Kind kind);
// Gives the default backend these port names, and tells of it as the JACK
// server does, with a port notice.
void changePorts(const std::vector<std::string>& names);
// The number of sends under way now, read under the lock.
int sendsUnderway();
// Cuts every connection to port `name`, as an instrument that restarts or a
// patchbay does; the port stays listed.
void disconnect(const std::string& name);
// Removes port `name` and registers another under the same name, as an
// instrument that restarts: the new port has another identity and no
// connection, and the server tells of it; with `reconnected`, the ports
// that were connected to the old one are connected to the new one, as a
// patchbay does.
void reregister(const std::string& name, bool reconnected = false);
// Connects port `from` to port `to`, as a patchbay (jack_connect) or another
// program does.
void connect(const std::string& from, const std::string& to);

} // namespace fakemidi
