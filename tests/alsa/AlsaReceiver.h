#pragma once
// The tests' receivers on a real ALSA sequencer: orvik-alsa-receiver as a
// sequencer client of its own, or as a reader of the first virmidi port's
// rawmidi device, its log parsed on demand; and the fixture that skips a
// test where there is no sequencer.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/flash/FlashTestSupport.h"
#include "tests/support/Child.h"
#include "tools/ReceiverLog.h"

namespace alsatest {

// How long a receiver may take to start, or a message to arrive.
constexpr std::chrono::milliseconds kArriveLimit{20000};
// The cycle of a JACK server beside the sequencer in the guest: its
// emulated processors miss a 21 ms cycle now and then, and a cycle missed
// while a message is in flight is told, truly, as data the service dropped.
// 85 ms cycles keep that out of tests of listing and sending.
constexpr int kGuestJackPeriodFrames = 4096;

// The rawmidi device behind the first virmidi port, and that port's name as
// the sequencer lists it (snd-virmidi's first card, first device).
const char* const kVirmidiDevice = "hw:0,0";
const char* const kVirmidiClient = "Virtual Raw MIDI 0-0";
const char* const kVirmidiPort = "VirMIDI 0-0";
// The kernel's "Midi Through" client (snd-seq-dummy), and its port named as
// RtMidi's ALSA backend names a port, without the address.
const char* const kThroughClient = "Midi Through";
const char* const kThroughPort = "Midi Through:Midi Through Port-0";

// Whether this process may use a sequencer. Cannot fail.
inline bool haveSequencer() {
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// Why a test that needs the sequencer is skipped without one.
constexpr const char* kNoSequencerText =
    "no ALSA sequencer here (tests/alsa/guest.sh runs these in a guest with one)";

// A test of the sequencer: skipped where there is none.
class SequencerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveSequencer())
            GTEST_SKIP() << kNoSequencerText;
    }
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The sequencer address of the first port of the client called `name`; ""
// when there is none.
inline std::string clientAddress(const std::string& name) {
    std::istringstream lines(readText("/proc/asound/seq/clients"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::string head = "Client ";
        if (line.rfind(head, 0) == 0 && line.find("\"" + name + "\"") != std::string::npos)
            return std::to_string(std::stoi(line.substr(head.size()))) + ":0";
    }
    return "";
}

// Runs aconnect with `args`; true when it succeeded.
inline bool aconnect(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"aconnect"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child run(argv);
    const int status = run.wait(std::chrono::milliseconds(10000));
    if (status != 0)
        ADD_FAILURE() << "aconnect: " << run.err();
    return status == 0;
}

// Input pool, in events, that takes the largest message alsa-lib sends: the
// kernel's most (a larger pool is ignored without a word).
constexpr long kLargePool = 2000;

// One of our receivers, a sequencer client with one input port, or a reader
// of the virmidi rawmidi device; its log parsed on demand.
class Receiver {
public:
    // A sequencer client called `name`; `pool` events of input pool, 0 the kernel's.
    // With `extra`, its further options (--reply HEX, --readable).
    static std::unique_ptr<Receiver> sequencer(const std::string& name, long pool = 0,
                                               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--name", name};
        if (pool > 0)
            args.insert(args.end(), {"--pool", std::to_string(pool)});
        args.insert(args.end(), extra.begin(), extra.end());
        return std::unique_ptr<Receiver>(new Receiver(name, args));
    }
    static std::unique_ptr<Receiver> rawmidi() {
        return std::unique_ptr<Receiver>(
            new Receiver(kVirmidiClient, {"--rawmidi", kVirmidiDevice}));
    }

    // The port's name as RtMidi's ALSA backend lists it: client name, port
    // name, client:port.
    std::string portName() const {
        if (rawmidi_)
            return std::string(kVirmidiClient) + ":" + kVirmidiPort + " " + virmidiAddress();
        return name_ + ":" + name_ + " " + address_;
    }
    // The sequencer address, client:port.
    const std::string& address() const { return address_; }

    std::vector<ReceivedMessage> received() const {
        std::vector<ReceivedMessage> got;
        std::istringstream lines(readText(dir_.path("log")));
        std::string line;
        ReceivedMessage m;
        while (std::getline(lines, line))
            if (parseReceiverLine(line, m))
                got.push_back(m);
        return got;
    }
    std::vector<ReceivedMessage> waitFor(std::size_t n) const {
        waitUntil([&] { return received().size() >= n; }, kArriveLimit);
        return received();
    }
    // What it said on stderr so far, such as that its input overran.
    std::string err() const { return child_->err(); }
    void kill() { child_.reset(); }
    void pause() { child_->signal(SIGSTOP); }
    void resume() { child_->signal(SIGCONT); }

private:
    Receiver(const std::string& name, std::vector<std::string> args)
        : name_(name), rawmidi_(args.front() == "--rawmidi") {
        std::vector<std::string> argv{ORVIK_ALSA_RECEIVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--out", dir_.path("log"), "--ready-file", dir_.path("ready")});
        child_ = std::make_unique<Child>(argv);
        if (!waitUntil([&] { return exists(dir_.path("ready")); }, kArriveLimit))
            throw std::runtime_error("the receiver did not start: " + child_->err());
        address_ = readText(dir_.path("ready"));
        address_.erase(address_.find_last_not_of('\n') + 1);
    }
    // The virmidi port's address, from the kernel's list of clients.
    static std::string virmidiAddress() {
        std::istringstream lines(readText("/proc/asound/seq/clients"));
        std::string line;
        while (std::getline(lines, line)) {
            const std::string head = "Client ";
            if (line.rfind(head, 0) == 0 &&
                line.find(std::string("\"") + kVirmidiClient + "\"") != std::string::npos)
                return std::to_string(std::stoi(line.substr(head.size()))) + ":0";
        }
        return "?";
    }

    ScratchDir dir_;
    std::string name_;
    bool rawmidi_;
    std::string address_;
    std::unique_ptr<Child> child_;
};

// The bytes of each message received.
inline std::vector<Bytes> bytesOf(const std::vector<ReceivedMessage>& got) {
    std::vector<Bytes> out;
    for (const ReceivedMessage& m : got)
        out.emplace_back(m.bytes.begin(), m.bytes.end());
    return out;
}

} // namespace alsatest
