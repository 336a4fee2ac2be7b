// pack and unpack stopped by a signal in the middle of writing: the folder
// holds the old target or none, never a part of the new one or a temporary.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "flash/AtomicWrite.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/support/TestKey.h"

namespace {

// How long the child may take to reach the middle of its write.
constexpr int kMidWriteWaitMs = 20000;

// More than one block of the writer, so that a block is written and more follow.
// Some 3 MiB, in messages short enough for every MIDI service (pack refuses longer).
const Bytes kPlain = sysexStream(std::vector<std::size_t>(200, 16000));

// The child's end of the pipe that tells the test the write is under way.
int g_told = -1;

// Called by the writer after each block: the first time, tells the test and
// waits for its signal.
void pauseMidWrite(std::size_t written) {
    if (written >= kPlain.size())
        return;
    const char mark = 'w';
    if (write(g_told, &mark, 1) != 1)
        _exit(90);
    for (;;)
        pause();
}

enum class Command { Pack, Unpack };

struct SignalCase {
    const char* name;
    Command command;
    int signal;     // 0: none, the write finishes
    bool namedOnly; // as on a file system without unnamed files
    bool existing;  // a target there before, replaced with --force
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteStopped : public ::testing::TestWithParam<SignalCase> {};

TEST_P(WriteStopped, LeavesTheOldTargetOrNoneAndNoTemporary) {
    const SignalCase& c = GetParam();
    ScratchDir dir;
    const Bytes container = makeContainer("Signals", kPlain, testFirmwareKey());
    const bool pack = c.command == Command::Pack;
    const std::string in = pack ? dir.write("in.syx", kPlain) : dir.write("in.ofw", container);
    const std::string out = dir.path(pack ? "out.ofw" : "out.syx");
    const Bytes old = bytesOf("the old target");
    if (c.existing)
        dir.write(pack ? "out.ofw" : "out.syx", old);
    const std::vector<std::string> before = dir.names();
    std::vector<std::string> args =
        pack ? std::vector<std::string>{"pack", in, "--header", "Signals", "-o", out}
             : std::vector<std::string>{"unpack", in, "-o", out};
    if (c.existing)
        args.push_back("--force");

    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The signals as a terminal delivers them, whatever the runner set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        close(told[0]);
        g_told = told[1];
        if (c.signal != 0)
            writeSeam().afterBlock = pauseMidWrite;
        writeSeam().namedOnly = c.namedOnly;
        _exit(runFlashWith(args).status);
    }
    close(told[1]);

    if (c.signal != 0) {
        pollfd fd{told[0], POLLIN, 0};
        char mark = 0;
        const bool midWrite =
            poll(&fd, 1, kMidWriteWaitMs) == 1 && read(told[0], &mark, 1) == 1 && mark == 'w';
        EXPECT_TRUE(midWrite) << "the child never reached the middle of its write";
        if (midWrite && c.namedOnly) {
            // The seam is real: a temporary file is there while it writes.
            EXPECT_EQ(dir.names().size(), before.size() + 1);
        } else if (midWrite) {
            // Unnamed: nothing in the folder shows the write.
            EXPECT_EQ(dir.names(), before);
        }
        kill(pid, c.signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(told[0]);

    if (c.signal == 0) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(readBytes(out), pack ? container : kPlain);
        std::vector<std::string> after = before;
        if (!c.existing)
            after.push_back(pack ? "out.ofw" : "out.syx");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(dir.names(), after);
        return;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(dir.names(), before);
    if (c.existing) {
        EXPECT_EQ(readBytes(out), old);
    } else {
        EXPECT_FALSE(exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteStopped,
    ::testing::Values(SignalCase{"PackSigint", Command::Pack, SIGINT, false, false},
                      SignalCase{"PackSigterm", Command::Pack, SIGTERM, false, false},
                      SignalCase{"PackSighup", Command::Pack, SIGHUP, false, false},
                      SignalCase{"PackSigkill", Command::Pack, SIGKILL, false, false},
                      SignalCase{"PackForceSigkill", Command::Pack, SIGKILL, false, true},
                      SignalCase{"PackForceSigterm", Command::Pack, SIGTERM, false, true},
                      SignalCase{"UnpackSigint", Command::Unpack, SIGINT, false, false},
                      SignalCase{"UnpackForceSigkill", Command::Unpack, SIGKILL, false, true},
                      SignalCase{"UnpackSighup", Command::Unpack, SIGHUP, false, false},
                      SignalCase{"NamedPackSigint", Command::Pack, SIGINT, true, false},
                      SignalCase{"NamedPackSigterm", Command::Pack, SIGTERM, true, false},
                      SignalCase{"NamedPackSighup", Command::Pack, SIGHUP, true, false},
                      SignalCase{"NamedForceSigterm", Command::Pack, SIGTERM, true, true},
                      SignalCase{"NamedUnpackSighup", Command::Unpack, SIGHUP, true, false},
                      // Without a signal, each way writes the target whole and leaves nothing else.
                      SignalCase{"PackFinishes", Command::Pack, 0, false, false},
                      SignalCase{"PackForceFinishes", Command::Pack, 0, false, true},
                      SignalCase{"NamedPackFinishes", Command::Pack, 0, true, false},
                      SignalCase{"NamedUnpackForceFinishes", Command::Unpack, 0, true, true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

} // namespace
