// The refused files that only a POSIX system can make.

#include "tests/window/RefusedFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Runs `body` with the file system's access checks of an ordinary user, so
// that a mode of 000 refuses the read even when the tests run as root.
void asOrdinaryUser(const std::function<void()>& body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    ASSERT_EQ(setegid(65534), 0);
    ASSERT_EQ(seteuid(65534), 0);
    body();
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
}

} // namespace

// ---------------------------------------------------------------------------
// The cases

std::vector<BadCase> posixRefusedCases(const Bytes& plain) {
    return {
        BadCase{"NoReadPermission",
                [plain](const ScratchDir& d) {
                    const std::string p = d.write("locked.syx", plain);
                    chmod(p.c_str(), 0);
                    return p;
                },
                kOpenFailed, FileChange::None,
                [](const ScratchDir& d, const std::function<void()>& load) {
                    chmod(d.dir().c_str(), 0777);
                    asOrdinaryUser(load);
                }},
        BadCase{"Fifo",
                [](const ScratchDir& d) {
                    // No writer ever comes: opening it must not wait for one.
                    const std::string p = d.path("pipe.syx");
                    EXPECT_EQ(mkfifo(p.c_str(), 0644), 0);
                    return p;
                },
                kOpenFailed},
        BadCase{"DeliversFewerBytesThanItsSize",
                [](const ScratchDir& d) {
                    // A kernel attribute file: its size reads 4096, a read gives a few bytes.
                    const std::string p = d.path("shrunk.syx");
                    EXPECT_EQ(symlink("/sys/devices/system/cpu/online", p.c_str()), 0);
                    return p;
                },
                kReadFailed},
        BadCase{"ProcFileOfSizeZero",
                // Its size reads 0; its bytes, read to the end, are text.
                [](const ScratchDir&) { return std::string("/proc/self/cmdline"); }, kNotValid},
    };
}
