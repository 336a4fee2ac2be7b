// The per-port lock's folder where only POSIX has it: under XDG_RUNTIME_DIR
// or a folder of the user's under /tmp, trusted only when it is what it should be.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "midi/service/PortLock.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/PortLockSupport.h"

namespace {

TEST_F(PortLockTest, WithoutARuntimeFolderTheLocksGoInAFolderOfTheUsersUnderTmp) {
    const std::string fallback = "/tmp/orvik-updater-" + std::to_string(geteuid());
    // A relative path must count the same as no variable at all, so both are tried against the
    // same expected folder.
    setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
    EXPECT_EQ(PortLock::folder(), fallback);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PortLock::folder(), fallback);

    // A name of this run's own: other runs may use the same folder at once.
    const std::string port = "PortLockTest " + std::to_string(getpid());
    {
        // Held to the end of this block, so the folder and file are examined while the lock is in
        // force and the file is removed only after its release.
        const PortLock::Result taken = PortLock::take(port);
        ASSERT_EQ(taken.kind, PortLock::Result::Taken) << taken.problem;
        struct stat info;
        // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR
        // check.
        ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        // Masks the group and other bits: mode 0700 leaves 0, while 0750 would leave 050.
        EXPECT_EQ(info.st_mode & 077, 0u);
        EXPECT_TRUE(exists(fallback + "/" + PortLock::fileName(port)));
    }
    // Only this run's file goes; the folder stays, as another run may have locks in it.
    std::filesystem::remove(fallback + "/" + PortLock::fileName(port));
}

// A lock folder or file that is not what it should be.
struct UntrustedCase {
    // Also the suffix of the test's name, so it has to keep to letters and digits.
    const char* name;
    // Sets it up, given the runtime folder, the lock folder and the lock file.
    std::function<void(const std::string&, const std::string&, const std::string&)> setUp;
    // A fragment found anywhere in the message, so the rest of its wording is free.
    const char* problem; // in what take() says
};

// GoogleTest calls this to show the parameter by its name instead of dumping its bytes.
void PrintTo(const UntrustedCase& c, std::ostream* os) {
    *os << c.name;
}

class PortLockUntrusted : public PortLockTest,
                          public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(PortLockUntrusted, IsNotUsedAndTakeSaysWhy) {
    const UntrustedCase& c = GetParam();
    const std::string port = "Orvik Synth:MIDI 1";
    // The path take() is expected to use under the runtime folder; the bad state has to be planted
    // exactly there, or the case would test nothing.
    const std::string dir = folder.path() + "/orvik-updater";
    // Must come before take(), which has to meet the bad state already in place.
    c.setUp(folder.path(), dir, dir + "/" + PortLock::fileName(port));
    const PortLock::Result taken = PortLock::take(port);
    EXPECT_EQ(taken.kind, PortLock::Result::Unavailable);
    EXPECT_FALSE(taken.lock.held());
    EXPECT_NE(taken.problem.find(c.problem), std::string::npos) << taken.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortLockUntrusted,
    ::testing::Values(
        UntrustedCase{"RuntimeFolderGone",
                      [](const std::string& runtime, const std::string&, const std::string&) {
                          std::filesystem::remove_all(runtime);
                      },
                      "cannot make the lock folder "},
        UntrustedCase{"FolderIsALink",
                      [](const std::string& runtime, const std::string& dir, const std::string&) {
                          // The link leads to a real folder, so being a link is the only thing
                          // wrong with it.
                          std::filesystem::create_directory(runtime + "/elsewhere");
                          std::filesystem::create_directory_symlink(runtime + "/elsewhere", dir);
                      },
                      "cannot open the lock folder "},
        UntrustedCase{"FolderIsAFile",
                      [](const std::string&, const std::string& dir, const std::string&) {
                          writeFile(dir, "x");
                      },
                      "cannot open the lock folder "},
        UntrustedCase{"FolderOthersMayWrite",
                      [](const std::string&, const std::string& dir, const std::string&) {
                          std::filesystem::create_directory(dir);
                          // Set in a second step because the umask trims what create_directory
                          // grants: with 022 the folder would come out 0755, not 0777.
                          std::filesystem::permissions(dir, std::filesystem::perms::all);
                      },
                      "that only this user may write to"},
        UntrustedCase{
            "LockFileIsALink",
            [](const std::string& runtime, const std::string& dir, const std::string& file) {
                std::filesystem::create_directory(dir);
                // Makes the folder 0700 whatever the umask, so that the refusal comes from the
                // file. A umask of 002 would leave it writable by the group, and the folder itself
                // could be refused first.
                std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
                // The target exists, so the link does not dangle and opening it could otherwise
                // succeed.
                writeFile(runtime + "/target", "keep");
                std::filesystem::create_symlink(runtime + "/target", file);
            },
            "cannot open the lock file "}),
    [](const ::testing::TestParamInfo<UntrustedCase>& info) { return info.param.name; });

} // namespace
