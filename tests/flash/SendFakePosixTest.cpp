// ports and send with the MIDI test double, where only POSIX can drive it:
// the stop by a signal, and a lock folder that cannot be made.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "firmware/core/SysexStream.h"
#include "midi/service/PortLock.h"
#include "flash/FlashPlatform.h"
#include "flash/OutputStream.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/flash/SendFakeSupport.h"
#include "tests/support/TestKey.h"

namespace {

// ---------------------------------------------------------------------------
// send: stopped by a signal

TEST_F(FakeMidi, SigtermStopsAfterAWholeMessageWithStatus143) {
    const Bytes plain = sysexStream({3, 10, 20});
    dir.write("fw.syx", plain);
    // Blocked here first, so that the signal can only reach the program's
    // watch; and not ignored, as a test runner may have set it.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    struct sigaction dfl = {}, disposition;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &dfl, &disposition);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kill(getpid(), SIGTERM);
    });
    const FlashRun run = runFlashWith({"send", dir.path("fw.syx"), "--port", "1"});
    sender.join();
    sigaction(SIGTERM, &disposition, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    EXPECT_EQ(run.status, 143);
    EXPECT_EQ(fakemidi::state().stream, cutStream(plain)[0]);
    EXPECT_NE(run.out.find("Synth A:MIDI 1: sent 6 of 42 bytes, stopped after message 1 of 3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("stopped by SIGTERM"), std::string::npos) << run.err;
}

TEST_F(FakeMidi, SigintDuringABlockingSendStopsOnceItReturnsWithStatus130) {
    useBlockingSends();
    const Bytes plain = sysexStream({3, 10, 20});
    dir.write("fw.syx", plain);
    // As for SIGTERM above: blocked here, so that only the program's watch sees it.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &before);
    struct sigaction dfl = {}, disposition;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dfl, &disposition);
    // During the first send, which runs from 800 ms to 1800 ms.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kill(getpid(), SIGINT);
    });
    const FlashRun run = runFlashWith({"send", dir.path("fw.syx"), "--port", "1"});
    sender.join();
    sigaction(SIGINT, &disposition, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(fakemidi::state().sends, 1u);
    EXPECT_EQ(fakemidi::state().stream, cutStream(plain)[0]);
    EXPECT_NE(run.out.find("Synth A:MIDI 1: sent 6 of 42 bytes, stopped after message 1 of 3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("stopped by SIGINT"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written

// Where standard output goes.
enum class Sink { Full, Closed, ReaderGone };

struct UnwrittenCase {
    std::string name;
    std::vector<std::string> args; // "fw.syx" and "fw.ofw" stand for the fixture's files
    Sink sink;
    void (*failure)(fakemidi::State&);
    int status;
};

void PrintTo(const UnwrittenCase& c, std::ostream* os) {
    *os << c.name;
}

void noFailure(fakemidi::State&) {}

// A descriptor number far above any the process has open, so that nothing
// opened meanwhile takes it: a standard output that was closed.
constexpr int kClosedFd = 1000;

class Unwritten : public FakeMidi, public ::testing::WithParamInterface<UnwrittenCase> {};

TEST_P(Unwritten, SaysSoOnceWithTheReasonAndFails) {
    const UnwrittenCase& c = GetParam();
    // As the program does: a reader gone makes the write fail, not end the program.
    prepareProcess();
    dir.write("fw.syx", sysexStream({3}));
    dir.write("fw.ofw", makeContainer("Fw", sysexStream({3}), testFirmwareKey()));
    c.failure(fakemidi::state());
    int fd = kClosedFd;
    int ends[2] = {-1, -1};
    std::string reason;
    switch (c.sink) {
    case Sink::Full:
        fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        reason = std::strerror(ENOSPC);
        break;
    case Sink::Closed:
        ASSERT_EQ(fcntl(kClosedFd, F_GETFD), -1);
        reason = std::strerror(EBADF);
        break;
    case Sink::ReaderGone:
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        fd = ends[1];
        reason = std::strerror(EPIPE);
        break;
    }
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a.rfind("fw.", 0) == 0 ? dir.path(a) : a);
    std::ostringstream err;
    int status = -1;
    {
        DescriptorBuffer buffer(fd);
        std::ostream out(&buffer);
        status = runFlashInto(out, err, args);
    }
    if (fd != kClosedFd)
        close(fd);
    EXPECT_EQ(status, c.status) << err.str();
    // Said once, and only so.
    EXPECT_EQ(countOf(err.str(), "standard output"), 1u) << err.str();
    EXPECT_EQ(
        countOf(err.str(), "orvik-flash: could not write to standard output: " + reason + "\n"), 1u)
        << err.str();
}

std::vector<UnwrittenCase> unwrittenCases() {
    const struct {
        const char* name;
        std::vector<std::string> args;
        void (*failure)(fakemidi::State&);
        int status;
    } commands[] = {
        {"Info", {"info", "fw.syx"}, noFailure, 1},
        {"InfoJson", {"info", "--json", "fw.syx"}, noFailure, 1},
        {"Ports", {"ports"}, noFailure, 1},
        {"PortsJson", {"ports", "--json"}, noFailure, 1},
        {"SendJson", {"send", "fw.syx", "--port", "1", "--json"}, noFailure, 1},
        // The send's own failure is worse than the output's.
        {"SendJsonThatFails",
         {"send", "fw.syx", "--port", "1", "--json"},
         [](fakemidi::State& s) { s.failingSends = {0}; },
         2},
        // The report of a send without --json goes to standard output too.
        {"Send", {"send", "fw.syx", "--port", "1"}, noFailure, 1},
        {"PackToStandardOutput", {"pack", "fw.syx", "--header", "X", "-o", "-"}, noFailure, 1},
        {"UnpackToStandardOutput", {"unpack", "fw.ofw", "-o", "-"}, noFailure, 1},
    };
    const struct {
        const char* name;
        Sink sink;
    } sinks[] = {
        {"IntoDevFull", Sink::Full}, {"Closed", Sink::Closed}, {"ReaderGone", Sink::ReaderGone}};
    std::vector<UnwrittenCase> cases;
    for (const auto& command : commands)
        for (const auto& sink : sinks)
            cases.push_back({std::string(command.name) + sink.name, command.args, sink.sink,
                             command.failure, command.status});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Unwritten, ::testing::ValuesIn(unwrittenCases()),
                         [](const ::testing::TestParamInfo<UnwrittenCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------
// JSON lines, taken whole by a script

// What `jq -s -c FILTER` prints for `lines`, the whole output slurped into
// one list; "" when jq cannot run or refuses the input.
std::string jqSlurp(const ScratchDir& dir, const std::string& lines, const std::string& filter) {
    const std::string input = dir.write("lines.json", bytesOf(lines));
    const std::string command = "jq -s -c '" + filter + "' '" + input + "' 2>&1";
    std::FILE* jq = popen(command.c_str(), "r");
    if (!jq)
        return "";
    std::string out;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, jq)) > 0;)
        out.append(block, n);
    return pclose(jq) == 0 ? out : "";
}

// The SHA-256 of the file at `path` as sha256sum prints it.
std::string sha256sumOf(const std::string& path) {
    std::FILE* sum = popen(("sha256sum '" + path + "'").c_str(), "r");
    char hex[65] = {};
    const bool read = sum && std::fread(hex, 1, 64, sum) == 64;
    if (sum)
        pclose(sum);
    return read ? hex : "";
}

TEST_F(FakeMidi, EveryJsonOutputIsOneObjectALineThatJqTakesWhole) {
    const Bytes plain = sysexStream({3, 10});
    const std::string dump = dir.write("fw.syx", plain);
    const std::string container =
        dir.write("fw.ofw", makeContainer("Fw 2", plain, testFirmwareKey()));
    const std::string bad = dir.write("bad.syx", {0xF0, 0x01, 0x90, 0xF7});
    ASSERT_EQ(system("jq --version >/dev/null 2>&1"), 0) << "jq is needed (Debian package jq)";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string filter;
        std::string slurped; // jq's output
    };
    const std::string digest = sha256sumOf(dump);
    ASSERT_EQ(digest.size(), 64u);
    const std::vector<Case> cases{
        {"InfoOfFiles",
         {"info", "--json", container, dump, bad, dir.path("missing.syx")},
         "map(.event // (.file | split(\"/\") | last))",
         "[\"fw.ofw\",\"fw.syx\",\"bad.syx\",\"missing.syx\",\"error\"]\n"},
        {"InfoFirstFile",
         {"info", "--json", container, dump},
         ".[0].sha256, .[1].header",
         "\"" + digest + "\"\nnull\n"},
        {"Ports",
         {"ports", "--json"},
         "map(.name)",
         "[\"Synth A:MIDI 1\",\"Synth B:MIDI 1\",\"Drum:In\"]\n"},
        {"SendEvents",
         {"send", container, "--port", "Drum", "--json"},
         "map(.event)",
         "[\"plan\",\"opened\",\"start\",\"sent\",\"sent\",\"result\",\"end\"]\n"},
        // The plan names the firmware that goes out: header and plain stream.
        {"SendPlan",
         {"send", container, "--port", "Drum", "--json", "--dry-run"},
         ".[0] | [.header, .sha256, .bytes]",
         "[\"Fw 2\",\"" + digest + "\"," + std::to_string(plain.size()) + "]\n"},
        {"SendPlanOfADump",
         {"send", dump, "--port", "Drum", "--json", "--dry-run"},
         ".[0].header",
         "null\n"},
        {"SendThatFails",
         {"send", bad, "--port", "Drum", "--json"},
         "map(.event), .[-1].status",
         "[\"error\",\"end\"]\n1\n"},
    };
    for (const Case& c : cases) {
        const FlashRun run = runFlashWith(c.args);
        std::string why;
        EXPECT_TRUE(isJsonLines(run.out, why)) << c.name << ": " << why << "\n" << run.out;
        EXPECT_EQ(jqSlurp(dir, run.out, c.filter), c.slurped) << c.name << ":\n" << run.out;
    }
}

// ---------------------------------------------------------------------------
// send: the lock folder

TEST_F(FakeMidi, WithoutAFolderForTheLocksTheSendWarnsOnceAndGoesOn) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    // No place for the lock folder, as on a computer without /run/lock; the
    // fixture's folder comes back at the end.
    const std::string gone = dir.path("gone");
    PortLock::setBaseForTests(gone);

    const FlashRun run = runFlashWith({"send", file, "--port", "1", "--port", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(countOf(run.err, "orvik-flash: warning: no other update can be kept off the ports: "
                               "cannot make the lock folder " +
                                   gone + "/orvik-updater: "),
              1u)
        << run.err;
    EXPECT_EQ(countOf(run.out, " bytes, done\n"), 2u) << run.out;

    // In JSON, an event for each port too, and the send goes on.
    const FlashRun json = runFlashWith({"send", file, "--port", "1", "--port", "3", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(countOf(json.out, "{\"event\":\"no_lock\",\"port\":\""), 2u) << json.out;
    EXPECT_EQ(
        countOf(json.out, "\"message\":\"cannot make the lock folder " + gone + "/orvik-updater: "),
        2u)
        << json.out;
    EXPECT_EQ(countOf(json.out, "\"result\":\"done\""), 2u) << json.out;
}

// ---------------------------------------------------------------------------
// send --log

TEST_F(FakeMidi, TheLogKeepsALinePerPortOfWhichFirmwareWentWhereWhenAndHow) {
    ASSERT_EQ(system("jq --version >/dev/null 2>&1"), 0) << "jq is needed (Debian package jq)";
    const Bytes plain = sysexStream({3, 10});
    const std::string dump = dir.write("fw.syx", plain);
    const std::string container =
        dir.write("fw.ofw", makeContainer("Fw \"2\"", plain, testFirmwareKey()));
    const std::string digest = sha256sumOf(dump);
    ASSERT_EQ(digest.size(), 64u);
    const std::string log = dir.path("bench.log");

    fakemidi::state().failingOpens = {2};
    const FlashRun first = runFlashWith(
        {"send", container, "--port", "1", "--port", "3", "--keep-going", "--log", log});
    EXPECT_EQ(first.status, 2) << first.err;
    fakemidi::state().failingOpens.clear();
    // A second run appends to the same log.
    const FlashRun second = runFlashWith({"send", dump, "--port", "2", "--log", log});
    EXPECT_EQ(second.status, 0) << second.err;

    const Bytes logged = readBytes(log);
    const std::string lines(logged.begin(), logged.end());
    std::string why;
    ASSERT_TRUE(isJsonLines(lines, why)) << why << "\n" << lines;
    const std::string size = std::to_string(plain.size());
    EXPECT_EQ(jqSlurp(dir, lines,
                      ".[] | [.port, (.file | split(\"/\") | last), .header, .sha256, .result, "
                      ".bytes, .total, .messages_sent, .messages, .error]"),
              "[\"Synth A:MIDI 1\",\"fw.ofw\",\"Fw \\\"2\\\"\",\"" + digest + "\",\"done\"," +
                  size + "," + size + ",2,2,null]\n" +
                  "[\"Drum:In\",\"fw.ofw\",\"Fw \\\"2\\\"\",\"" + digest + "\",\"failed\",0," +
                  size +
                  ",0,2,\"Unable to open MIDI Output port: fake: openPort: cannot open\"]\n" +
                  "[\"Synth B:MIDI 1\",\"fw.syx\",null,\"" + digest + "\",\"done\"," + size + "," +
                  size + ",2,2,null]\n")
        << lines;
    // The times are UTC to the millisecond, as jq reads ISO 8601 itself: of
    // this last hour, the end not before the start, and a done port's
    // transfer as long as its two intervals at least.
    EXPECT_EQ(jqSlurp(dir, lines,
                      "map(.start, .end | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                      "[0-9]{2}[.][0-9]{3}Z$\")) | all"),
              "true\n");
    EXPECT_EQ(jqSlurp(dir, lines,
                      "def t: .[0:19] + \"Z\" | fromdateiso8601; map((now - (.start | t)) | . >= "
                      "-1 and . < 3600) + map(.end >= .start) + map(select(.result == "
                      "\"done\") | (.end | t) - (.start | t) >= 1) | all"),
              "true\n")
        << lines;
    // Nothing was asked of the instruments: no identities.
    EXPECT_EQ(jqSlurp(dir, lines, "map(has(\"identity_before\") or has(\"identity_after\")) | any"),
              "false\n");
}

TEST_F(FakeMidi, ALogThatCannotBeAppendedToIsRefusedBeforeAnyPortIsOpened) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0) << std::strerror(errno);
    struct Case {
        const char* name;
        std::string log;
        const char* why;
    };
    const std::vector<Case> cases{
        {"AFolder", dir.dir(), "Is a directory"},
        {"InAMissingFolder", dir.path("missing/bench.log"), "No such file or directory"},
        // Never waited on for a reader.
        {"AFifo", dir.path("fifo"), "No such device or address"},
    };
    for (const Case& c : cases) {
        fakemidi::reset();
        fakemidi::setPorts(kPorts);
        const FlashRun run = runFlashWith({"send", file, "--port", "1", "--log", c.log});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, "orvik-flash: cannot append to the log " + c.log + ": " + c.why +
                               ". Nothing was sent.\n")
            << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Open).empty()) << c.name;
        EXPECT_EQ(fakemidi::state().sends, 0u) << c.name;
    }
    EXPECT_FALSE(pathExists(dir.path("missing")));
}

} // namespace
