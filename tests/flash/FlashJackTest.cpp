// orvik-flash as shipped, through RtMidi's JACK backend to receivers on a
// private JACK server: real time, so few messages and one test at a time.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "midi/service/MidiPlatform.h"
#include "midi/service/MidiService.h"
#include "midi/service/PortLock.h"
#include "midi/service/MidiOutput.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/OtherSenderChecks.h"
#include "tests/jack/JackRig.h"
#include "tests/support/Child.h"
#include "tests/support/TestKey.h"

namespace {

constexpr std::int64_t kIntervalNs = 800000000;
// A gap longer than this means a port was held up.
constexpr std::int64_t kLateNs = 100000000;
constexpr std::chrono::milliseconds kRunLimit{15000};
// From a stop signal to the end, when the output cannot be written: the port
// stops at once, the report waits 2 s for its readers.
constexpr std::chrono::milliseconds kStopLimit{5000};

// The programs' port locks go to the /run/lock of this run's own.
::testing::Environment* const kLockPlace =
    ::testing::AddGlobalTestEnvironment(new PrivateLockPlace);

// A stream of messages with these body sizes, in a .syx file of its own.
struct SyxFile {
    explicit SyxFile(const std::vector<std::size_t>& bodies)
        : plain(sysexStream(bodies)), messages(cutStream(plain)), path(dir.write("fw.syx", plain)) {
    }
    ScratchDir dir;
    Bytes plain;
    std::vector<Bytes> messages;
    std::string path;
};

// A rig with `count` receivers: the rig's own and "Orvik Instrument 2", 3...
std::unique_ptr<JackRig> rigWith(std::size_t count) {
    auto rig = std::make_unique<JackRig>(kTestPeriodFrames);
    for (std::size_t i = 1; i < count; ++i)
        rig->addReceiver("Orvik Instrument " + std::to_string(i + 1));
    return rig;
}

// The port list as the window builds it: an output object made as the
// window makes its own, its ports' names in their order.
std::vector<std::string> windowPortNames() {
    return MidiOutput(kFlashClientName).portNames();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// No message sooner than an interval less one JACK period after the one
// before (the first after `sinceNs`), and none held up past kLateNs.
void expectPaced(const std::vector<JackRig::Received>& got, std::int64_t sinceNs,
                 const JackRig& rig) {
    const std::int64_t period = std::chrono::nanoseconds(rig.period()).count();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::int64_t gap = got[i].ns - (i == 0 ? sinceNs : got[i - 1].ns);
        EXPECT_GE(gap, kIntervalNs - period) << "message " << i;
        if (i > 0) {
            EXPECT_LE(gap, kIntervalNs + kLateNs) << "message " << i;
        }
    }
}

std::size_t total(const std::vector<Bytes>& messages, std::size_t count) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        n += messages[i].size();
    return n;
}

// Waits until orvik-flash has said that the service took `bytes` of port
// `port`'s stream (its per-message lines on standard error).
bool waitTaken(const Child& run, const std::string& port, std::size_t bytes) {
    const std::string line = port + ": sent " + std::to_string(bytes) + "/";
    const std::int64_t deadline = monotonicNs() + 3000000000;
    while (run.err().find(line) == std::string::npos && monotonicNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return run.err().find(line) != std::string::npos;
}

// The port of orvik-flash's connected to `port` now; "" when none.
std::string flashPortTo(const std::string& port) {
    for (const std::string& peer : ServerWatch().connectionsOf(port))
        if (peer.rfind(kFlashClientName, 0) == 0)
            return peer;
    return "";
}

// Connects `from` to `to` as a patchbay does, with JACK's own tool; true
// once it says it did.
bool patch(const std::string& from, const std::string& to) {
    Child connect({"jack_connect", from, to});
    return connect.wait(std::chrono::milliseconds(10000)) == 0;
}

Child flash(const std::vector<std::string>& args, Unread unread = Unread::None) {
    std::vector<std::string> argv{ORVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, unread);
}

// What orvik-flash says with neither a sequencer (this machine's kernel has
// none) nor a JACK server.
const std::string kNoServiceLine =
    "No MIDI service is running (JACK, or the ALSA sequencer). Tried: the ALSA sequencer "
    "(/dev/snd/seq: No such file or directory), JACK (no server is running).";

} // namespace

TEST(FlashJack, OnePortGetsTheContainersPlainStreamAtThePace) {
    const auto rig = rigWith(1);
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 6000, 40});
    const std::string file = dir.write("fw.ofw", makeContainer("E2E", plain, testFirmwareKey()));

    const std::int64_t started = monotonicNs();
    Child run = flash({"send", file, "--port", JackRig::receiverPort()});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();

    const std::vector<JackRig::Received> got = rig->waitFor(3, std::chrono::milliseconds(2000));
    EXPECT_EQ(bytesOf(got), cutStream(plain));
    expectPaced(got, started, *rig);
    EXPECT_EQ(run.out(), JackRig::receiverPort() + ": sent " + std::to_string(plain.size()) +
                             " of " + std::to_string(plain.size()) + " bytes, done\n");
    EXPECT_NE(run.err().find("message 3 of 3"), std::string::npos) << run.err();
}

TEST(FlashJack, ThreePortsAtOnceEachGetTheWholeStreamOnOneSchedule) {
    const auto rig = rigWith(3);
    const SyxFile fw({3, 200, 3000, 5});
    // The three ways to name a port: exact name, number, a part of one name.
    const std::vector<std::string> names = windowPortNames();
    const auto second = std::find(names.begin(), names.end(), rig->receiverPort(1));
    ASSERT_NE(second, names.end());
    const std::string number = std::to_string(second - names.begin() + 1);

    const std::int64_t started = monotonicNs();
    Child run = flash({"send", fw.path, "--port", rig->receiverPort(0), "--port", number, "--port",
                       "Instrument 3"});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();

    std::vector<std::vector<JackRig::Received>> got;
    for (std::size_t r = 0; r < 3; ++r) {
        got.push_back(rig->waitFor(r, fw.messages.size(), std::chrono::milliseconds(2000)));
        EXPECT_EQ(bytesOf(got[r]), fw.messages) << "receiver " << r;
        expectPaced(got[r], started, *rig);
        EXPECT_NE(run.out().find(rig->receiverPort(r) + ": sent " +
                                 std::to_string(fw.plain.size()) + " of " +
                                 std::to_string(fw.plain.size()) + " bytes, done\n"),
                  std::string::npos)
            << run.out();
    }
    // One shared start: the same message reaches every port at about the same time.
    for (std::size_t k = 0; k < fw.messages.size() && got[1].size() > k && got[2].size() > k; ++k) {
        EXPECT_LT(std::llabs(got[1][k].ns - got[0][k].ns), kLateNs) << "message " << k;
        EXPECT_LT(std::llabs(got[2][k].ns - got[0][k].ns), kLateNs) << "message " << k;
    }
}

TEST(FlashJack, AReceiverThatQuitsFailsItsPortAndTheOthersFinish) {
    const auto rig = rigWith(3);
    const SyxFile fw({50, 50, 50, 50, 50});

    const std::int64_t started = monotonicNs();
    Child run = flash({"send", fw.path, "--port", rig->receiverPort(0), "--port",
                       rig->receiverPort(1), "--port", rig->receiverPort(2)});
    // Half-way, once two messages have arrived and the program has seen
    // the server take them, the second instrument's receiving program quits.
    ASSERT_EQ(rig->waitFor(1, 2, std::chrono::milliseconds(5000)).size(), 2u);
    ASSERT_TRUE(waitTaken(run, rig->receiverPort(1), total(fw.messages, 2))) << run.err();
    rig->stopReceiver(1);
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();

    EXPECT_EQ(bytesOf(rig->received(1)), (std::vector<Bytes>{fw.messages[0], fw.messages[1]}));
    for (std::size_t r : {0, 2}) {
        const std::vector<JackRig::Received> got =
            rig->waitFor(r, fw.messages.size(), std::chrono::milliseconds(2000));
        EXPECT_EQ(bytesOf(got), fw.messages) << "receiver " << r;
        expectPaced(got, started, *rig);
    }
    const std::string size = std::to_string(fw.plain.size());
    EXPECT_EQ(linesOf(run.out()),
              (std::vector<std::string>{
                  rig->receiverPort(0) + ": sent " + size + " of " + size + " bytes, done",
                  rig->receiverPort(1) + ": sent " + std::to_string(total(fw.messages, 2)) +
                      " of " + size + " bytes, failed: The MIDI port is gone",
                  rig->receiverPort(2) + ": sent " + size + " of " + size + " bytes, done"}));
    EXPECT_NE(run.err().find("the update is not complete on 1 of 3 ports"), std::string::npos)
        << run.err();
}

TEST(FlashJack, SigintStopsEveryPortAfterAWholeMessageWithStatus130) {
    const auto rig = rigWith(2);
    const SyxFile fw({9000, 9000, 9000, 9000, 9000});

    Child run =
        flash({"send", fw.path, "--port", rig->receiverPort(0), "--port", rig->receiverPort(1)});
    ASSERT_EQ(rig->waitFor(0, 2, std::chrono::milliseconds(5000)).size(), 2u);
    run.signal(SIGINT);
    ASSERT_EQ(run.wait(std::chrono::milliseconds(3000)), 130) << run.err();
    EXPECT_EQ(run.endSignal(), SIGINT);

    // Each port's report says how far it got, and that is what arrived, whole.
    const std::vector<std::string> report = linesOf(run.out());
    ASSERT_EQ(report.size(), 2u) << run.out();
    for (std::size_t r = 0; r < 2; ++r) {
        const std::vector<Bytes> got = bytesOf(rig->waitFor(r, 2, std::chrono::milliseconds(500)));
        ASSERT_GE(got.size(), 2u);
        ASSERT_LT(got.size(), fw.messages.size());
        EXPECT_EQ(got, std::vector<Bytes>(fw.messages.begin(),
                                          fw.messages.begin() + static_cast<long>(got.size())));
        EXPECT_EQ(report[r], rig->receiverPort(r) + ": sent " +
                                 std::to_string(total(fw.messages, got.size())) + " of " +
                                 std::to_string(fw.plain.size()) +
                                 " bytes, stopped after message " + std::to_string(got.size()) +
                                 " of 5");
    }
    EXPECT_NE(run.err().find("stopped by SIGINT"), std::string::npos) << run.err();
}

TEST(FlashJack, PortsListsWhatTheWindowLists) {
    const auto rig = rigWith(3);
    const std::vector<std::string> names = windowPortNames();
    ASSERT_EQ(names.size(), 3u);
    std::string text, json;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += std::to_string(i + 1) + ") " + names[i] + "\n";
        json += "{\"name\":\"" + names[i] + "\",\"number\":" + std::to_string(i + 1) + "}\n";
    }

    Child plain = flash({"ports"});
    ASSERT_EQ(plain.wait(kRunLimit), 0) << plain.err();
    EXPECT_EQ(plain.out(), text);
    Child listed = flash({"ports", "--json"});
    ASSERT_EQ(listed.wait(kRunLimit), 0) << listed.err();
    EXPECT_EQ(listed.out(), json);
}

// orvik-flash with standard output closed, into /dev/full, or into a pipe
// whose reader has gone; its exit status and standard error.
struct Unwritten {
    int status = -1;
    std::string err;
};

Unwritten runUnwritten(const std::string& sink, const std::vector<std::string>& args) {
    ScratchDir dir;
    ChildStart start;
    int ends[2] = {-1, -1};
    if (sink == "reader gone") {
        if (pipe(ends) != 0)
            return {};
        close(ends[0]);
        start.argv = {ORVIK_FLASH_PATH};
        start.outFd = ends[1];
    } else {
        // The shell closes or redirects it, as a script's caller would.
        start.argv = {"sh", "-c", "exec \"$0\" \"$@\" " + sink, ORVIK_FLASH_PATH};
    }
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.errFile = dir.path("err");
    const pid_t pid = spawnChild(start);
    if (ends[1] >= 0)
        close(ends[1]);
    int raw = 0;
    const std::int64_t deadline = monotonicNs() + 15000000000;
    while (waitpid(pid, &raw, WNOHANG) == 0 && monotonicNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (monotonicNs() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    const Bytes err = readBytes(dir.path("err"));
    // Killed by a signal (SIGPIPE) is no exit status at all.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw),
            std::string(err.begin(), err.end())};
}

TEST(FlashJack, OutputThatCannotBeWrittenIsToldAndTheUpdateStillGoesOutWhole) {
    const auto rig = rigWith(1);
    const SyxFile fw({3, 10});
    const struct {
        const char* sink;
        const char* reason;
    } sinks[] = {{">&-", "Bad file descriptor"},
                 {">/dev/full", "No space left on device"},
                 {"reader gone", "Broken pipe"}};
    std::size_t sends = 0;
    for (const auto& sink : sinks) {
        const std::string said =
            std::string("orvik-flash: could not write to standard output: ") + sink.reason + "\n";
        const Unwritten ports = runUnwritten(sink.sink, {"ports", "--json"});
        EXPECT_EQ(ports.status, 1) << sink.sink << ": " << ports.err;
        EXPECT_EQ(ports.err, said) << sink.sink;
        const Unwritten send =
            runUnwritten(sink.sink, {"send", fw.path, "--port", JackRig::receiverPort(), "--json"});
        ++sends;
        EXPECT_EQ(send.status, 1) << sink.sink << ": " << send.err;
        EXPECT_EQ(send.err, said) << sink.sink;
        // Nobody reads the events, and the instrument gets every message all the same.
        const std::vector<JackRig::Received> got =
            rig->waitFor(fw.messages.size() * sends, std::chrono::milliseconds(2000));
        ASSERT_EQ(got.size(), fw.messages.size() * sends) << sink.sink;
    }
}

TEST(FlashJack, WithoutAServerPortsSaysSoInOneLineAndLibjackOnlyWithVerbose) {
    if (alsaSequencerPresent())
        GTEST_SKIP() << "an ALSA sequencer is a MIDI service here";
    // No rig: this /dev/shm of the test's own holds no JACK server.
    Child quiet = flash({"ports"});
    EXPECT_EQ(quiet.wait(kRunLimit), 2);
    EXPECT_EQ(quiet.err(), "orvik-flash: " + kNoServiceLine + "\n");
    EXPECT_EQ(quiet.out(), "");

    Child verbose = flash({"ports", "--verbose"});
    EXPECT_EQ(verbose.wait(kRunLimit), 2);
    const std::vector<std::string> lines = linesOf(verbose.err());
    ASSERT_GE(lines.size(), 2u) << verbose.err();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("orvik-flash: JACK: ", 0), 0u) << lines[i];
    EXPECT_EQ(lines.back(), "orvik-flash: " + kNoServiceLine);
}

TEST(FlashJack, WaitSendsToAReceiverThatStartsTwoSecondsLate) {
    const auto rig = rigWith(1);
    ScratchDir dir;
    const Bytes plain = sysexStream({30, 30});
    const std::string file = dir.write("fw.syx", plain);

    Child run = flash({"send", file, "--port", "Orvik Late", "--wait", "10", "--json"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t late = rig->addReceiver("Orvik Late Instrument");
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();

    EXPECT_EQ(bytesOf(rig->waitFor(late, 2, std::chrono::milliseconds(2000))), cutStream(plain));
    EXPECT_TRUE(rig->received(0).empty());
    // What it waited for, told before the plan.
    const std::vector<std::string> events = linesOf(run.out());
    ASSERT_GE(events.size(), 2u) << run.out();
    EXPECT_EQ(events[0], "{\"event\":\"waiting\",\"ports\":[\"Orvik Late\"],\"wait_s\":10}");
    EXPECT_EQ(events[1].rfind("{\"event\":\"plan\"", 0), 0u) << events[1];
}

TEST(FlashJack, WaitForAReceiverThatNeverComesEndsWithExit2) {
    const auto rig = rigWith(1);
    ScratchDir dir;
    const std::string file = dir.write("fw.syx", sysexStream({30}));

    const std::int64_t started = monotonicNs();
    Child run = flash({"send", file, "--port", "Orvik Absent", "--wait", "2"});
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    const std::int64_t took = monotonicNs() - started;
    EXPECT_GE(took, 2000000000);
    EXPECT_LT(took, 5000000000);
    EXPECT_EQ(run.err(), "Waiting up to 2 s for port 'Orvik Absent' to appear and take a "
                         "connection...\norvik-flash: waited 2 s for 'Orvik Absent': not listed\n");
    EXPECT_EQ(run.out(), "");
    EXPECT_TRUE(rig->received(0).empty());
}

// A stop signal while nobody reads the program's output.
struct UnreadCase {
    const char* name;
    Unread unread;
    bool json;
    int signal;
    int status;
    const char* report; // on the stream still read; null when none is
};

void PrintTo(const UnreadCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashJackUnread : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(FlashJackUnread, AStopSignalStopsThePortAfterAWholeMessageAndTheStatusSaysSo) {
    const UnreadCase& c = GetParam();
    const auto rig = rigWith(1);
    const SyxFile fw({50, 50, 50, 50, 50});
    std::vector<std::string> args{"send", fw.path, "--port", JackRig::receiverPort()};
    if (c.json)
        args.push_back("--json");

    Child run = flash(args, c.unread);
    ASSERT_EQ(rig->waitFor(1, std::chrono::milliseconds(5000)).size(), 1u) << run.err();
    run.signal(c.signal);
    ASSERT_EQ(run.wait(kStopLimit), c.status) << run.err();
    EXPECT_EQ(run.endSignal(), c.signal);

    // Whole messages from the first on, and not all of them.
    const std::vector<Bytes> got =
        bytesOf(rig->waitFor(fw.messages.size(), std::chrono::milliseconds(300)));
    ASSERT_GE(got.size(), 1u);
    ASSERT_LT(got.size(), fw.messages.size());
    EXPECT_EQ(got, std::vector<Bytes>(fw.messages.begin(),
                                      fw.messages.begin() + static_cast<long>(got.size())));
    if (c.report) {
        const std::string read = c.unread == Unread::Out ? run.err() : run.out();
        EXPECT_NE(read.find(c.report), std::string::npos) << read;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashJackUnread,
    ::testing::Values(UnreadCase{"ProgressUnreadSigint", Unread::Err, false, SIGINT, 130,
                                 "stopped after message"},
                      UnreadCase{"ReportUnreadSighup", Unread::Out, false, SIGHUP, 129,
                                 "stopped by SIGHUP"},
                      UnreadCase{"JsonUnreadSigterm", Unread::Out, true, SIGTERM, 143, nullptr},
                      UnreadCase{"BothUnreadSighup", Unread::Both, false, SIGHUP, 129, nullptr}),
    [](const ::testing::TestParamInfo<UnreadCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Ctrl+C in a shell loop around each command: the loop stops with it

// One command of a loop "for u in 1 2 3; do ...; done" that a Ctrl+C (SIGINT to
// the loop's whole process group, as a terminal sends it) reaches mid-way.
struct LoopCase {
    const char* name;
    // The command's arguments, given the firmware files of the test: a short
    // stream, one of some 3 MiB (more than a pipe holds, for a write that
    // must wait) and that one as a container.
    std::function<std::vector<std::string>(const std::string& small, const std::string& big,
                                           const std::string& ofw)>
        args;
    // The loop's body around the command ("$@"), as the shell runs it.
    const char* body;
    Unread unread;      // where the command's output goes unread
    const char* ready;  // on standard error or output once the command is where the signal
                        // must find it; null: once a message of the send has arrived
    const char* report; // what the command says of the stop on standard error; null: nothing
    const char* json = nullptr; // what it says on standard output, in JSON
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashJackLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FlashJackLoop, OneSigintEndsTheLoopByThatSignal) {
    const LoopCase& c = GetParam();
    const auto rig = rigWith(1);
    const SyxFile big(std::vector<std::size_t>(200, 16000));
    const std::string ofw =
        big.dir.write("fw.ofw", makeContainer("Loop", big.plain, testFirmwareKey()));
    const SyxFile fw({50, 50, 50, 50, 50});
    std::vector<std::string> argv{
        "setsid", "bash",
        "-c",     std::string("for u in 1 2 3; do echo \"run $u\" >&2; ") + c.body + "; done",
        "loop",   ORVIK_FLASH_PATH};
    for (const std::string& a : c.args(fw.path, big.path, ofw))
        argv.push_back(a);

    Child loop(argv, c.unread);
    if (c.ready) {
        const auto said = [&] {
            return loop.err().find(c.ready) != std::string::npos ||
                   loop.out().find(c.ready) != std::string::npos;
        };
        const std::int64_t deadline = monotonicNs() + 10000000000;
        while (!said() && monotonicNs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(said()) << loop.err() << loop.out();
        // Well inside what it waits on: a read, a write or the port list.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
        ASSERT_EQ(rig->waitFor(1, std::chrono::milliseconds(5000)).size(), 1u) << loop.err();
    }
    ASSERT_EQ(kill(-loop.pid(), SIGINT), 0);

    EXPECT_EQ(loop.wait(kStopLimit), 130) << loop.err();
    EXPECT_EQ(loop.endSignal(), SIGINT);
    EXPECT_EQ(loop.err().find("run 2"), std::string::npos) << loop.err();
    if (c.report) {
        EXPECT_NE(loop.err().find(c.report), std::string::npos) << loop.err();
    }
    if (c.json) {
        EXPECT_NE(loop.out().find(c.json), std::string::npos) << loop.out();
    }
    if (c.ready == nullptr) {
        // The port's report too, and no second send.
        EXPECT_NE(loop.out().find(JackRig::receiverPort() + ": sent "), std::string::npos)
            << loop.out();
        EXPECT_NE(loop.out().find(" of " + std::to_string(fw.plain.size()) +
                                  " bytes, stopped after message "),
                  std::string::npos)
            << loop.out();
        EXPECT_LT(rig->waitFor(fw.messages.size(), std::chrono::milliseconds(1000)).size(),
                  fw.messages.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashJackLoop,
    ::testing::Values(
        LoopCase{
            "Send",
            [](const std::string& small, const std::string&, const std::string&) {
                return std::vector<std::string>{"send", small, "--port", JackRig::receiverPort()};
            },
            "\"$@\"", Unread::None, nullptr, "orvik-flash: stopped by SIGINT; "},
        LoopCase{"SendWaiting",
                 [](const std::string& small, const std::string&, const std::string&) {
                     return std::vector<std::string>{"send",          small,    "--port",
                                                     "Orvik Nowhere", "--wait", "60"};
                 },
                 "\"$@\"", Unread::None, "Waiting up to",
                 "orvik-flash: stopped by SIGINT while waiting for 'Orvik Nowhere'; nothing was "
                 "sent"},
        LoopCase{"SendWaitingInJson",
                 [](const std::string& small, const std::string&, const std::string&) {
                     return std::vector<std::string>{"send",   small, "--port", "Orvik Nowhere",
                                                     "--wait", "60",  "--json"};
                 },
                 "\"$@\"", Unread::None, "{\"event\":\"waiting\"", nullptr,
                 "{\"event\":\"error\",\"status\":130,\"message\":\"stopped by SIGINT while "
                 "waiting for 'Orvik Nowhere'; nothing was sent\"}\n"},
        LoopCase{"PackWriting",
                 [](const std::string&, const std::string& big, const std::string&) {
                     return std::vector<std::string>{"pack", big, "--header", "Loop", "-o", "-"};
                 },
                 "\"$@\"", Unread::Out, "run 1", nullptr},
        LoopCase{"UnpackWriting",
                 [](const std::string&, const std::string&, const std::string& ofw) {
                     return std::vector<std::string>{"unpack", ofw, "-o", "-"};
                 },
                 "\"$@\"", Unread::Out, "run 1", nullptr},
        LoopCase{"InfoReading",
                 [](const std::string&, const std::string&, const std::string&) {
                     return std::vector<std::string>{"info", "-"};
                 },
                 "sleep 600 | \"$@\"", Unread::None, "run 1", nullptr}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

TEST(FlashJack, ASecondSendToAPortInUseIsRefusedAtOnceAndNamesTheFirst) {
    const auto rig = rigWith(1);
    const SyxFile fw({50, 50, 50, 50, 50});
    const std::string port = JackRig::receiverPort();

    Child first = flash({"send", fw.path, "--port", port});
    ASSERT_EQ(rig->waitFor(1, std::chrono::milliseconds(5000)).size(), 1u) << first.err();
    const PortLock::Result seen = PortLock::take(port);
    EXPECT_EQ(seen.kind, PortLock::Result::Held);
    EXPECT_EQ(seen.holder, first.pid());

    // Refused long before the first ends, three intervals from now.
    Child second = flash({"send", fw.path, "--port", port});
    EXPECT_EQ(second.wait(std::chrono::milliseconds(1500)), 2) << second.err();
    EXPECT_NE(second.err().find("orvik-flash: Another update is sending to this port: " + port +
                                " (process " + std::to_string(first.pid()) + ")\n"),
              std::string::npos)
        << second.err();

    ASSERT_EQ(first.wait(kRunLimit), 0) << first.err();
    // The stream arrived once, from the first alone; and its port is free again.
    EXPECT_EQ(bytesOf(rig->waitFor(fw.messages.size() + 1, std::chrono::milliseconds(300))),
              fw.messages);
    EXPECT_EQ(PortLock::take(port).kind, PortLock::Result::Taken);
}

// Two senders to one port that differ in what the lock's place once hung
// on: one with a runtime folder and one without (a cron job, ssh, sudo), or
// two users of one computer. The second is refused whoever it is.
struct OtherSenderCase {
    const char* name;
    bool firstAsOther;         // the first sender runs as another user (nobody)
    bool secondAsOther;        // the second does
    const char* firstRuntime;  // XDG_RUNTIME_DIR of the first; null: unset
    const char* secondRuntime; // of the second
};

void PrintTo(const OtherSenderCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashJackOtherSender : public ::testing::TestWithParam<OtherSenderCase> {};

// The user other senders run as, when the tests run as root.
constexpr char kOtherUser[] = "65534";
// The group both users' JACK clients share the server with (JACK's
// promiscuous mode), nobody's own.
constexpr char kSharedGroup[] = "nogroup";

Child flashAs(bool other, const std::vector<std::string>& args, const char* runtime) {
    std::vector<std::string> argv;
    if (other)
        argv = {"setpriv", std::string("--reuid=") + kOtherUser,
                std::string("--regid=") + kOtherUser, "--clear-groups", "--"};
    argv.push_back(ORVIK_FLASH_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    if (runtime)
        setenv("XDG_RUNTIME_DIR", runtime, 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    return Child(argv);
}

TEST_P(FlashJackOtherSender, IsRefusedAtOnceAndTheFirstSendsAlone) {
    const OtherSenderCase& c = GetParam();
    const bool users = c.firstAsOther || c.secondAsOther;
    if (users && geteuid() != 0)
        GTEST_SKIP() << "needs root, to send as another user (nobody)";
    const char* runtimeBefore = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = runtimeBefore ? runtimeBefore : "";
    if (users)
        setenv("JACK_PROMISCUOUS_SERVER", kSharedGroup, 1);
    const auto rig = rigWith(1);
    const SyxFile fw({50, 50, 50, 50, 50});
    // Readable by the other user too.
    chmod(fw.dir.dir().c_str(), 0755);
    chmod(fw.path.c_str(), 0644);
    const std::string port = JackRig::receiverPort();

    Child first = flashAs(c.firstAsOther, {"send", fw.path, "--port", port}, c.firstRuntime);
    const pid_t firstPid = first.pid();
    const bool started = rig->waitFor(1, std::chrono::milliseconds(5000)).size() == 1u;
    Child second = flashAs(c.secondAsOther, {"send", fw.path, "--port", port}, c.secondRuntime);
    const int secondStatus = second.wait(std::chrono::milliseconds(3000));
    const int firstStatus = first.wait(kRunLimit);
    unsetenv("JACK_PROMISCUOUS_SERVER");
    if (runtimeBefore)
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");

    ASSERT_TRUE(started) << first.err();
    EXPECT_EQ(secondStatus, 2) << second.err();
    EXPECT_NE(second.err().find("orvik-flash: Another update is sending to this port: " + port +
                                " (process " + std::to_string(firstPid) + ")\n"),
              std::string::npos)
        << second.err();
    EXPECT_EQ(firstStatus, 0) << first.err();
    // The stream arrived once, from the first alone.
    EXPECT_EQ(bytesOf(rig->waitFor(fw.messages.size() + 1, std::chrono::milliseconds(300))),
              fw.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashJackOtherSender,
    ::testing::Values(
        OtherSenderCase{"SecondWithoutARuntimeFolder", false, false, "/run/user/0", nullptr},
        OtherSenderCase{"FirstWithoutARuntimeFolder", false, false, nullptr, "/run/user/0"},
        OtherSenderCase{"SecondAsAnotherUser", false, true, "/run/user/0", nullptr},
        OtherSenderCase{"FirstAsAnotherUser", true, false, nullptr, "/run/user/0"}),
    [](const ::testing::TestParamInfo<OtherSenderCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// An instrument that restarts, a server that stops or overruns

TEST(FlashJack, AReceiverRestartedUnderItsNameFailsThePort) {
    const auto rig = rigWith(1);
    const SyxFile fw({30, 30, 30, 30, 30});

    Child run = flash({"send", fw.path, "--port", JackRig::receiverPort()});
    ASSERT_EQ(rig->waitFor(2, std::chrono::milliseconds(5000)).size(), 2u);
    ASSERT_TRUE(waitTaken(run, JackRig::receiverPort(), total(fw.messages, 2))) << run.err();
    // Power-cycled: the same name again, a new port nobody connected.
    const std::string port = JackRig::receiverPort();
    const std::size_t again = rig->restartReceiver();
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(), port + ": sent " + std::to_string(total(fw.messages, 2)) + " of " +
                             std::to_string(fw.plain.size()) +
                             " bytes, failed: The MIDI port is gone\n");
    EXPECT_TRUE(rig->received(again).empty());
}

TEST(FlashJack, AReceiverRestartedAndReconnectedBetweenTwoMessagesIsGoneNotDone) {
    const auto rig = rigWith(1);
    const SyxFile fw({30, 30, 30, 30});
    const std::string port = JackRig::receiverPort();
    // A long interval: the restart and the reconnection both fall between
    // the second message and the third, however slow the machine.
    Child run = flash({"send", fw.path, "--port", port, "--interval", "4000"});
    ASSERT_EQ(rig->waitFor(2, std::chrono::milliseconds(10000)).size(), 2u);
    ASSERT_TRUE(waitTaken(run, port, total(fw.messages, 2))) << run.err();
    const std::string own = flashPortTo(port);
    ASSERT_FALSE(own.empty());
    const std::size_t again = rig->restartReceiver();
    ASSERT_TRUE(patch(own, port));
    ASSERT_EQ(flashPortTo(port), own);
    ASSERT_EQ(run.err().find("gone"), std::string::npos) << "too late to prove anything";

    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(), port + ": sent " + std::to_string(total(fw.messages, 2)) + " of " +
                             std::to_string(fw.plain.size()) +
                             " bytes, failed: The MIDI port is gone\n");
    EXPECT_TRUE(rig->received(again).empty());
}

// Another program connected to the receiver: before the start, and during.
TEST(FlashJack, AnotherSenderRefusesTheStartAndSharedPortSendsAnyway) {
    const auto rig = rigWith(1);
    const SyxFile fw({30, 30});
    const std::string port = JackRig::receiverPort();
    MidiOutput sequencer("Orvik test sequencer");
    sequencer.openNamed(port);

    Child refused = flash({"send", fw.path, "--port", port});
    expectRefusedForAnotherSender(refused, port,
                                  std::string("Orvik test sequencer:") + kMidiPortName,
                                  fw.plain.size(), kRunLimit);
    EXPECT_TRUE(rig->received().empty());

    Child shared = flash({"send", fw.path, "--port", port, "--shared-port"});
    expectSentDespiteAnotherSender(shared, port, kRunLimit);
    EXPECT_EQ(bytesOf(rig->waitFor(fw.messages.size(), std::chrono::milliseconds(2000))),
              fw.messages);
}

TEST(FlashJack, AnotherSenderConnectingDuringTheTransferFailsIt) {
    const auto rig = rigWith(1);
    const SyxFile fw({30, 30, 30, 30});
    const std::string port = JackRig::receiverPort();
    Child run = flash({"send", fw.path, "--port", port, "--interval", "4000"});
    ASSERT_EQ(rig->waitFor(1, std::chrono::milliseconds(10000)).size(), 1u);
    ASSERT_TRUE(waitTaken(run, port, total(fw.messages, 1))) << run.err();
    MidiOutput sequencer("Orvik test sequencer");
    sequencer.openNamed(port);

    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    const std::string counts = "Sent " + std::to_string(total(fw.messages, 1)) + " of " +
                               std::to_string(fw.plain.size()) + " bytes.";
    EXPECT_NE(run.err().find("orvik-flash: " + port +
                             ": Another program connected to this port during the update. " +
                             counts + " The update is not complete."),
              std::string::npos)
        << run.err();
    EXPECT_EQ(bytesOf(rig->received()), (std::vector<Bytes>{fw.messages[0]}));
}

TEST(FlashJack, AMessageTheReceiverGotJustBeforeItQuitCounts) {
    const auto rig = rigWith(1);
    const SyxFile fw({30, 30, 30, 30});
    Child run = flash({"send", fw.path, "--port", JackRig::receiverPort()});
    // Gone as soon as the second message arrived: before the program can
    // have seen the cycles that took it.
    ASSERT_EQ(rig->waitFor(2, std::chrono::milliseconds(5000)).size(), 2u);
    rig->stopReceiver();
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(),
              JackRig::receiverPort() + ": sent " + std::to_string(total(fw.messages, 2)) + " of " +
                  std::to_string(fw.plain.size()) + " bytes, failed: The MIDI port is gone\n");
}

TEST(FlashJack, AfterAStoppedServerTheNextMessageWaitsItsInterval) {
    const auto rig = rigWith(1);
    const SyxFile fw({30, 30, 30, 30, 30});

    Child run = flash({"send", fw.path, "--port", JackRig::receiverPort()});
    ASSERT_EQ(rig->waitFor(2, std::chrono::milliseconds(5000)).size(), 2u);
    // Stopped with the third message about to go, for three seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rig->signalServer(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    rig->signalServer(SIGCONT);
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_EQ(run.out(), JackRig::receiverPort() + ": sent " + std::to_string(fw.plain.size()) +
                             " of " + std::to_string(fw.plain.size()) + " bytes, done\n");
    const std::vector<JackRig::Received> got =
        rig->waitFor(fw.messages.size(), std::chrono::milliseconds(2000));
    EXPECT_EQ(bytesOf(got), fw.messages);
    const std::int64_t least = kIntervalNs - std::chrono::nanoseconds(rig->period()).count();
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_GE(got[i].ns - got[i - 1].ns, least) << "message " << i;
}

TEST(FlashJack, AnOverrunWithAMessageInFlightFailsThePort) {
    const auto rig = rigWith(1);
    // It sleeps in its process callback on the second message, past the period.
    const std::size_t slow =
        rig->addReceiver("Orvik Slow Receiver",
                         {"--sleep-on", "2:" + std::to_string(4 * rig->period().count() / 1000)});
    ScratchDir dir;
    const Bytes plain = sysexStream({30, 30, 30});
    const std::string file = dir.write("fw.syx", plain);

    Child run = flash({"send", file, "--port", rig->receiverPort(slow)});
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(), rig->receiverPort(slow) + ": sent " + std::to_string(plain.size()) +
                             " of " + std::to_string(plain.size()) +
                             " bytes, failed: The MIDI service dropped data while message 2 was "
                             "in flight; the instrument may have missed it\n");
    // It went on to the end.
    EXPECT_EQ(bytesOf(rig->waitFor(slow, 3, std::chrono::milliseconds(2000))), cutStream(plain));
}

TEST(FlashJack, AStoppedServerAtTheStartIsToldWithinTheLimit) {
    const auto rig = rigWith(1);
    ScratchDir dir;
    const std::string file = dir.write("fw.syx", sysexStream({30}));
    rig->signalServer(SIGSTOP);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ports"},
          std::vector<std::string>{"send", file, "--port", JackRig::receiverPort()}}) {
        const std::int64_t started = monotonicNs();
        Child run = flash(args);
        EXPECT_EQ(run.wait(kServiceAnswerTimeout + std::chrono::seconds(3)), 2) << args[0];
        EXPECT_GE(monotonicNs() - started,
                  std::chrono::nanoseconds(kServiceAnswerTimeout).count() - 100000000);
        EXPECT_NE(run.err().find("The MIDI service does not answer"), std::string::npos)
            << run.err();
    }
    rig->signalServer(SIGCONT);
}

// ---------------------------------------------------------------------------
// send --keep-going and --log

namespace {

// A MIDI input port listed on the server that takes no connection: its
// client registered it and never became active, as a program still
// starting up. JACK refuses to connect an inactive client's ports.
class InactivePort {
public:
    explicit InactivePort(const std::string& client)
        : client_(jack_client_open(client.c_str(), JackNoStartServer, nullptr)) {
        if (client_)
            port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    }
    ~InactivePort() {
        if (client_)
            jack_client_close(client_);
    }
    InactivePort(const InactivePort&) = delete;
    InactivePort& operator=(const InactivePort&) = delete;
    // Its full name; "" when it could not be made.
    std::string name() const { return port_ ? jack_port_name(port_) : ""; }

private:
    jack_client_t* client_;
    jack_port_t* port_ = nullptr;
};

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What python3's own JSON reader makes of `path`: "lines N" when every line
// is one whole JSON object, else what is wrong.
std::string pythonReads(const std::string& path) {
    Child python({"python3", "-c",
                  "import json, sys\n"
                  "lines = open(sys.argv[1], 'rb').read().split(b'\\n')\n"
                  "assert lines[-1] == b'', 'no line end at the end'\n"
                  "for l in lines[:-1]:\n"
                  "    assert isinstance(json.loads(l), dict), l\n"
                  "print('lines', len(lines) - 1)\n",
                  path});
    const int status = python.wait(std::chrono::milliseconds(20000));
    return status == 0 ? python.out() : "status " + std::to_string(status) + ": " + python.err();
}

} // namespace

TEST(FlashJack, KeepGoingSendsToTheGoodPortWhileTheOtherTakesNoConnection) {
    const auto rig = rigWith(1);
    const InactivePort asleep("Orvik Asleep");
    ASSERT_NE(asleep.name(), "");
    const SyxFile fw({3, 200, 40});

    // The refusing port first: the good one starts without waiting for it.
    const std::int64_t started = monotonicNs();
    Child run = flash(
        {"send", fw.path, "--port", asleep.name(), "--port", rig->receiverPort(0), "--keep-going"});
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();

    const std::vector<JackRig::Received> got =
        rig->waitFor(0, fw.messages.size(), std::chrono::milliseconds(2000));
    EXPECT_EQ(bytesOf(got), fw.messages);
    expectPaced(got, started, *rig);
    const std::vector<std::string> report = linesOf(run.out());
    ASSERT_EQ(report.size(), 2u) << run.out();
    EXPECT_EQ(report[0].rfind(asleep.name() + ": sent 0 of " + std::to_string(fw.plain.size()) +
                                  " bytes, failed: Unable to open MIDI Output port: ",
                              0),
              0u)
        << report[0];
    EXPECT_EQ(report[1], rig->receiverPort(0) + ": sent " + std::to_string(fw.plain.size()) +
                             " of " + std::to_string(fw.plain.size()) + " bytes, done");
    EXPECT_NE(run.err().find("orvik-flash: 1 of 2 ports done; 1 failed: " + asleep.name() + "\n"),
              std::string::npos)
        << run.err();

    // Without the flag, the same port still stops the other before anything goes.
    Child all = flash({"send", fw.path, "--port", asleep.name(), "--port", rig->receiverPort(0)});
    EXPECT_EQ(all.wait(kRunLimit), 2) << all.err();
    EXPECT_NE(all.out().find("not sent: another port could not be opened"), std::string::npos)
        << all.out();
    EXPECT_EQ(rig->received(0).size(), fw.messages.size());
}

TEST(FlashJack, TwoRunsLoggingToOneFileAtOnceEachAppendWholeLines) {
    const auto rig = rigWith(4);
    const SyxFile fw({3, 40});
    const std::string log = fw.dir.path("bench.log");

    // Each run sends to two ports and writes its lines at about the same
    // moment as the other.
    Child first = flash({"send", fw.path, "--port", rig->receiverPort(0), "--port",
                         rig->receiverPort(1), "--log", log});
    Child second = flash({"send", fw.path, "--port", rig->receiverPort(2), "--port",
                          rig->receiverPort(3), "--log", log});
    EXPECT_EQ(first.wait(kRunLimit), 0) << first.err();
    EXPECT_EQ(second.wait(kRunLimit), 0) << second.err();

    EXPECT_EQ(pythonReads(log), "lines 4\n");
    const Bytes logged = readBytes(log);
    const std::string lines(logged.begin(), logged.end());
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(countOf(lines, "\"port\":\"" + rig->receiverPort(r) + "\""), 1u) << lines;
        EXPECT_EQ(bytesOf(rig->waitFor(r, 2, std::chrono::milliseconds(2000))), fw.messages);
    }
    EXPECT_EQ(countOf(lines, "\"result\":\"done\""), 4u) << lines;
}

TEST(FlashJack, ALogThatCannotBeWrittenIsRefusedAndNothingIsSent) {
    const auto rig = rigWith(1);
    const SyxFile fw({3});
    // A folder where the log would be.
    const std::string log = fw.dir.dir();

    Child run = flash({"send", fw.path, "--port", rig->receiverPort(0), "--log", log});
    EXPECT_EQ(run.wait(kRunLimit), 1) << run.err();
    EXPECT_EQ(run.err(), "orvik-flash: cannot append to the log " + log +
                             ": Is a directory. Nothing was sent.\n");
    EXPECT_EQ(run.out(), "");
    // Not even opened: nothing of orvik-flash's ever connected to the receiver.
    EXPECT_TRUE(rig->waitFor(0, 1, std::chrono::milliseconds(1000)).empty());
    EXPECT_EQ(flashPortTo(rig->receiverPort(0)), "");
}
