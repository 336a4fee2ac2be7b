// The commands' refusals and file rights that only a POSIX system can set up.

#include "tests/flash/FileRefusals.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "flash/AtomicWrite.h"
#include "firmware/core/SysexStream.h"
#include "flash/FileCommands.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/support/TestKey.h"

// ---------------------------------------------------------------------------
// Refusals

void makePosixRefusalFiles(const ScratchDir& dir) {
    // No writer ever comes: reading it as a key must not wait for one.
    mkfifo(dir.path("pipe.key").c_str(), 0600);
}

std::vector<RefusalCase> posixRefusalCases() {
    return {RefusalCase{"InfoWithAFifoKeyFile",
                        {"info", "good.ofw", "--key-file", "pipe.key"},
                        "cannot open the key file",
                        "new.syx"},
            RefusalCase{
                "PackWithAFifoKeyFile",
                {"pack", "good.syx", "--header", "X", "-o", "new.ofw", "--key-file", "pipe.key"},
                "pipe.key: not a regular file",
                "new.ofw"},
            RefusalCase{"UnpackWithADeviceKeyFile",
                        {"unpack", "good.ofw", "-o", "new.syx", "--key-file", "/dev/zero"},
                        "cannot open the key file /dev/zero: not a regular file",
                        "new.syx"}};
}

// ---------------------------------------------------------------------------
// --force

namespace {

TEST(Force, KeepsTheReplacedFilesPermissions) {
    ScratchDir dir;
    const std::string in = dir.write("in.syx", sysexStream({4, 4}));
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
        const std::string out = dir.write("fw.ofw", bytesOf("old"));
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        EXPECT_EQ(runFlashWith({"pack", in, "--header", "New", "-o", out, "--force"}).status, 0);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(readBytes(out), makeContainer("New", sysexStream({4, 4}), testFirmwareKey()));
        ASSERT_EQ(chmod(out.c_str(), 0600), 0);
        ASSERT_EQ(unlink(out.c_str()), 0);
    }
}

// ---------------------------------------------------------------------------
// Targets that are not regular files

// What stands at the target's name before the command.
enum class Node { Fifo, CharDevice, LinkToDevice, Socket };

struct NodeCase {
    const char* name;
    Node node;
    const char* command; // "pack" or "unpack"
    bool force;
};

void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.name;
}

// The type and device number of what `path` names, not following a link.
std::string nodeOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "none";
    return std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_rdev);
}

class NotARegularFile : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NotARegularFile, IsRefusedWithOrWithoutForceAndStaysAsItWas) {
    const NodeCase& c = GetParam();
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 10});
    const std::string in = std::string(c.command) == "pack"
                               ? dir.write("in.syx", plain)
                               : dir.write("in.ofw", makeContainer("X", plain, testFirmwareKey()));
    const std::string target = dir.path(std::string(c.command) == "pack" ? "out.ofw" : "out.syx");
    int socketFd = -1;
    switch (c.node) {
    case Node::Fifo:
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        break;
    case Node::CharDevice:
        // The null device's numbers, made here: /dev/null itself is left alone.
        if (mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            GTEST_SKIP() << "making a device needs root";
        break;
    case Node::LinkToDevice:
        ASSERT_EQ(symlink("/dev/null", target.c_str()), 0);
        break;
    case Node::Socket: {
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(target.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
    }
    }
    const std::string before = nodeOf(target);
    const std::string devNull = nodeOf("/dev/null");
    const std::vector<std::string> names = dir.names();

    std::vector<std::string> args{c.command, in};
    if (std::string(c.command) == "pack")
        args.insert(args.end(), {"--header", "X"});
    args.insert(args.end(), {"-o", target});
    if (c.force)
        args.push_back("--force");
    const FlashRun run = runFlashWith(args);
    if (socketFd >= 0)
        close(socketFd);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvik-flash: " + target + " is not a regular file; nothing was written\n");
    EXPECT_EQ(nodeOf(target), before);
    EXPECT_EQ(nodeOf("/dev/null"), devNull);
    EXPECT_EQ(dir.names(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotARegularFile,
    ::testing::Values(NodeCase{"UnpackOntoAFifoWithForce", Node::Fifo, "unpack", true},
                      NodeCase{"UnpackOntoAFifo", Node::Fifo, "unpack", false},
                      NodeCase{"PackOntoAFifoWithForce", Node::Fifo, "pack", true},
                      NodeCase{"UnpackOntoADeviceWithForce", Node::CharDevice, "unpack", true},
                      NodeCase{"PackOntoADevice", Node::CharDevice, "pack", false},
                      NodeCase{"UnpackOntoALinkToDevNullWithForce", Node::LinkToDevice, "unpack",
                               true},
                      NodeCase{"PackOntoASocketWithForce", Node::Socket, "pack", true}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return info.param.name; });

// The writer refuses one itself, whatever its caller looked at before (a
// FIFO made after the command's own look): nothing written, the node kept.
TEST(NotARegularFile, TheWriterRefusesOneToo) {
    ScratchDir dir;
    const std::string target = dir.path("out.syx");
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    const unsigned char bytes[] = {0xF0, 0x01, 0xF7};
    for (const bool replace : {true, false}) {
        for (const bool named : {false, true}) {
            writeSeam().namedOnly = named;
            const WriteOutcome outcome = writeFileAtomically(target.c_str(), bytes, 3, replace);
            writeSeam().namedOnly = false;
            EXPECT_EQ(outcome.result, WriteResult::NotRegular) << replace << named;
            EXPECT_EQ(nodeOf(target), std::to_string(S_IFIFO) + ":0");
            EXPECT_EQ(dir.names(), std::vector<std::string>{"out.syx"});
        }
    }
}

// ---------------------------------------------------------------------------
// Standard input without end

TEST(Stdio, InputWithoutEndIsRefusedAsTooLargeOnceOverTheLimit) {
    // A socket rather than a pipe: its writer gets an error, not SIGPIPE,
    // once the command stops reading and the test closes its end.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::thread producer([&] {
        const std::vector<char> block(65536, '\x01');
        while (send(ends[1], block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    const std::size_t before = setStandardInputLimit(std::size_t{4} << 20);
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    for (const char* command : {"info", "unpack"}) {
        const FlashRun run = std::string(command) == "info"
                                 ? runFlashWith({"info", "-"})
                                 : runFlashWith({"unpack", "-", "-o", "-"});
        EXPECT_EQ(run.status, 1) << command;
        // info lists it among the files, unpack complains.
        const std::string said = run.out + run.err;
        EXPECT_NE(said.find("File is too large"), std::string::npos) << command << said;
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    setStandardInputLimit(before);
    shutdown(ends[1], SHUT_RDWR);
    producer.join();
    close(ends[1]);
}

// A figure of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when not told.
long statusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

TEST(Stdio, InputWithoutEndTakesNoMoreMemoryThanTheLimitAndABitBeforeItIsRefused) {
    // Writing 5 there starts the peak anew from what is resident now.
    if (!(std::ofstream("/proc/self/clear_refs") << "5"))
        GTEST_SKIP() << "the peak of resident memory cannot be started anew here";
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::thread producer([&] {
        const std::vector<char> block(65536, '\x01');
        while (send(ends[1], block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    constexpr std::size_t kLimit = std::size_t{96} << 20;
    // What "a bit" is: a few blocks of the reader's, far less than a second
    // copy of the input, which growing one buffer by doubling would take.
    constexpr long kAllowedKiB = 16 << 10;
    const std::size_t before = setStandardInputLimit(kLimit);
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long residentBefore = statusKiB("VmRSS");
    const FlashRun run = runFlashWith({"unpack", "-", "-o", "-"});
    const long peak = statusKiB("VmHWM");
    dup2(saved, STDIN_FILENO);
    close(saved);
    setStandardInputLimit(before);
    shutdown(ends[1], SHUT_RDWR);
    producer.join();
    close(ends[1]);

    RecordProperty("peak_growth_kib", static_cast<int>(peak - residentBefore));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File is too large"), std::string::npos) << run.err;
    ASSERT_GT(residentBefore, 0);
    // It did read up to the limit: the figure measures what it holds.
    EXPECT_GE(peak - residentBefore, static_cast<long>(kLimit >> 10) - kAllowedKiB);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (AddressSanitizer adds red zones to each block and keeps freed ones;
    // ThreadSanitizer keeps shadow memory for every byte touched.)
    EXPECT_LE(peak - residentBefore, static_cast<long>(kLimit >> 10) + kAllowedKiB)
        << "peak " << peak << " KiB, " << residentBefore << " KiB before";
#endif
}

} // namespace
