// The commands' refusals and file rights that only a POSIX system can set up.

#include "tests/flash/FileRefusals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "firmware/core/SysexStream.h"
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

} // namespace
