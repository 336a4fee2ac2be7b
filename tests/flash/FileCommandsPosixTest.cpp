// The commands' refusals and file rights that only a POSIX system can set up.

#include "tests/flash/FileRefusals.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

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

} // namespace
