// orvik-flash as shipped, through RtMidi's JACK backend on PipeWire's JACK
// library, to the receiver on a private PipeWire: the second real MIDI
// service. Skipped where PipeWire cannot run.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "midi/service/MidiService.h"
#include "firmware/core/SysexStream.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/jack/JackRig.h"
#include "tests/support/Child.h"
#include "tests/support/TestKey.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr std::chrono::milliseconds kRunLimit{15000};
// The stall timeout orvik-flash is given: as long as it waits for the service
// to take a message.
constexpr std::chrono::seconds kTestStall{3};
// Time it may take beyond that to notice, report and exit.
constexpr std::chrono::seconds kStallMargin{10};

// The programs' port locks go to the /run/lock of this run's own.
::testing::Environment* const kLockPlace =
    ::testing::AddGlobalTestEnvironment(new PrivateLockPlace);

Child flash(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv);
}

std::vector<Bytes> messagesOf(const std::vector<JackRig::Received>& got) {
    std::vector<Bytes> out;
    for (const JackRig::Received& r : got)
        out.push_back(r.bytes);
    return out;
}

std::size_t lineCount(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// A PipeWire rig for each test, or a skip that says why PipeWire cannot run here.
class FlashPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            rig = std::make_unique<JackRig>(kTestPeriodFrames, JackServer::PipeWire);
        } catch (const JackServerUnavailable& e) {
            GTEST_SKIP() << e.what();
        }
    }
    std::unique_ptr<JackRig> rig;
    ScratchDir dir;
};

// How the server stops answering mid-transfer: killed, which its JACK library
// reports to no info-shutdown callback, or suspended.
struct ServerStop {
    const char* name;
    int signal;
    const char* failure; // the failed port's words
    bool stall;          // the program can only wait out its stall timeout
};

void PrintTo(const ServerStop& c, std::ostream* os) {
    *os << c.name;
}

class FlashPipeWireStop : public FlashPipeWire, public ::testing::WithParamInterface<ServerStop> {};

} // namespace

// ---------------------------------------------------------------------------
// Tests

TEST_F(FlashPipeWire, SendDeliversEveryMessageOnceInOrderAtThePace) {
    // The largest message the JACK backend carries, between short ones.
    const Bytes plain = sysexStream({3, kJackMaxMessage - 3, 40});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string file = dir.write("fw.ofw", makeContainer("E2E", plain, testFirmwareKey()));

    const std::int64_t started = monotonicNs();
    Child run = flash({"send", file, "--port", JackRig::receiverPort()});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_EQ(run.out(), JackRig::receiverPort() + ": sent " + std::to_string(plain.size()) +
                             " of " + std::to_string(plain.size()) + " bytes, done\n");

    const std::vector<JackRig::Received> got =
        rig->waitFor(messages.size(), std::chrono::milliseconds(2000));
    // Some cycles more: a message repeated late would show.
    std::this_thread::sleep_for(rig->period() * 10);
    EXPECT_EQ(messagesOf(rig->received()), messages);
    // None sooner than an interval, less one period, after the one before.
    const std::int64_t least =
        std::chrono::nanoseconds(std::chrono::milliseconds(kSendIntervalMs) - rig->period())
            .count();
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_GE(got[i].ns - (i == 0 ? started : got[i - 1].ns), least) << "message " << i;
}

TEST_P(FlashPipeWireStop, MidTransferEndsAsAFailureAtTheLatestAfterTheStallTimeout) {
    const Bytes plain = sysexStream({20, 20, 20, 20, 20, 20});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string file = dir.write("fw.syx", plain);

    Child run = flash({"send", file, "--port", JackRig::receiverPort(), "--stall-timeout",
                       std::to_string(kTestStall.count())});
    const std::vector<JackRig::Received> got = rig->waitFor(2, std::chrono::milliseconds(5000));
    ASSERT_EQ(got.size(), 2u) << run.err();
    // Cycles enough for the program to see the second message taken, well
    // before the third is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (GetParam().signal == SIGKILL)
        rig->killServer(SIGKILL);
    else
        rig->signalServer(GetParam().signal);
    const int status = run.wait(kTestStall + kStallMargin);
    const std::int64_t ended = monotonicNs();
    ASSERT_EQ(status, 2) << "(-1: still running after the stall timeout and margin)\n" << run.err();
    // A stopped server took nothing after the second message: the program
    // waited its whole stall timeout from then on, not less. A killed one
    // tells its clients, and the port is gone at once.
    if (GetParam().stall)
        EXPECT_GE(ended - got[1].ns, std::chrono::nanoseconds(kTestStall).count());
    else
        EXPECT_LT(ended - got[1].ns, std::chrono::nanoseconds(kTestStall).count());

    // Only what the service took counts, not a message handed over after it stopped.
    EXPECT_EQ(messagesOf(rig->received()), (std::vector<Bytes>{messages[0], messages[1]}));
    const std::string reported = JackRig::receiverPort() + ": sent " +
                                 std::to_string(messages[0].size() + messages[1].size()) + " of " +
                                 std::to_string(plain.size()) +
                                 " bytes, failed: " + GetParam().failure;
    EXPECT_EQ(run.out().rfind(reported, 0), 0u) << run.out();
    EXPECT_EQ(lineCount(run.out()), 1u) << run.out();
    EXPECT_NE(run.err().find("the update is not complete on 1 of 1 port"), std::string::npos)
        << run.err();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FlashPipeWireStop,
    ::testing::Values(ServerStop{"Killed", SIGKILL, "The MIDI port is gone", false},
                      ServerStop{"Suspended", SIGSTOP, "The MIDI service stopped answering", true}),
    [](const ::testing::TestParamInfo<ServerStop>& info) { return std::string(info.param.name); });

// PipeWire shows each connection a while after jack_connect returned, the
// later the more ports open at once: every one of the runs starts, and
// every port gets the whole stream.
TEST_F(FlashPipeWire, FourPortsStartAndFinishTwentyTimesOverInARow) {
    constexpr int kRuns = 20;
    constexpr std::size_t kPorts = 4;
    // One message: each run's time is mostly its opening.
    const Bytes plain = sysexStream({20});
    const std::string file = dir.write("fw.syx", plain);
    std::vector<std::string> args{"send", file};
    std::vector<std::size_t> receivers{0};
    for (std::size_t i = 1; i < kPorts; ++i)
        receivers.push_back(rig->addReceiver("Bench " + std::to_string(i + 1)));
    for (std::size_t r : receivers) {
        args.push_back("--port");
        args.push_back(rig->receiverPort(r));
    }
    for (int run = 0; run < kRuns; ++run) {
        Child send = flash(args);
        ASSERT_EQ(send.wait(kRunLimit), 0) << "run " << run << ":\n" << send.out() << send.err();
        for (std::size_t r : receivers)
            EXPECT_EQ(
                rig->waitFor(r, static_cast<std::size_t>(run) + 1, std::chrono::milliseconds(2000))
                    .size(),
                static_cast<std::size_t>(run) + 1)
                << "run " << run << ", port " << rig->receiverPort(r);
    }
}

// The port of orvik-flash's that JACK's own lister shows connected to
// `port`, through the server the programs this process starts reach; "".
std::string flashPortTo(const std::string& port) {
    Child lister({"jack_lsp", "-c", port});
    if (lister.wait(std::chrono::milliseconds(10000)) != 0)
        return "";
    std::istringstream lines(lister.out());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(kFlashClientName);
        if (at != std::string::npos && line.find_first_not_of(" \t") == at)
            return line.substr(at);
    }
    return "";
}

TEST_F(FlashPipeWire, AReceiverRestartedAndReconnectedBetweenTwoMessagesIsGoneNotDone) {
    const Bytes plain = sysexStream({20, 20, 20, 20});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string file = dir.write("fw.syx", plain);
    const std::string port = JackRig::receiverPort();
    // A long interval: the restart and the reconnection both fall between
    // the second message and the third.
    Child run = flash({"send", file, "--port", port, "--interval", "4000"});
    ASSERT_EQ(rig->waitFor(2, std::chrono::milliseconds(10000)).size(), 2u) << run.err();
    // The program has seen the second message taken: it looks at the port
    // again only before the third.
    const std::string taken =
        port + ": sent " + std::to_string(messages[0].size() + messages[1].size()) + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (run.err().find(taken) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(run.err().find(taken), std::string::npos) << run.err();
    const std::string own = flashPortTo(port);
    ASSERT_FALSE(own.empty());
    const std::size_t again = rig->restartReceiver();
    Child patchbay({"jack_connect", own, port});
    ASSERT_EQ(patchbay.wait(std::chrono::milliseconds(10000)), 0);
    ASSERT_EQ(flashPortTo(port), own);

    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(),
              port + ": sent " + std::to_string(messages[0].size() + messages[1].size()) + " of " +
                  std::to_string(plain.size()) + " bytes, failed: The MIDI port is gone\n");
    EXPECT_TRUE(rig->received(again).empty());
}

// The connection --wait tries first is gone by the start: not another program.
TEST_F(FlashPipeWire, WaitFindsNoOtherProgramInItsOwnTrialConnection) {
    const Bytes plain = sysexStream({20});
    const std::string file = dir.write("fw.syx", plain);
    const std::string port = JackRig::receiverPort();
    const std::string second = rig->receiverPort(rig->addReceiver("Bench 2"));
    Child run = flash({"send", file, "--port", port, "--port", second, "--wait", "5"});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.out() << run.err();
    EXPECT_EQ(messagesOf(rig->received()), cutStream(plain));
}
