// The per-port lock: a safe file of its own for any bytes of a name, one
// holder at a time who can be named, and a folder it trusts.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "midi/service/PortLock.h"
#include "tests/flash/FlashTestSupport.h"

namespace {

constexpr std::size_t kHexDigits = 64;

// A name that no shell, path or other file name can misread: hex digits and
// the suffix.
bool safeFileName(const std::string& name) {
    const std::string suffix = ".lock";
    return name.size() == kHexDigits + suffix.size() &&
           name.compare(kHexDigits, suffix.size(), suffix) == 0 &&
           std::all_of(name.begin(), name.begin() + kHexDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string fileText(const std::string& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class PortLockTest : public ::testing::Test {
protected:
    PrivateLockFolder folder;
};

// Two port names one byte apart, odd bytes among them.
struct NamePair {
    const char* name;
    std::string a;
    std::string b;
};

void PrintTo(const NamePair& c, std::ostream* os) {
    *os << c.name;
}

class PortLockNames : public PortLockTest, public ::testing::WithParamInterface<NamePair> {};

TEST_P(PortLockNames, EachNameHasASafeFileOfItsOwnAndOneHolder) {
    const NamePair& c = GetParam();
    const std::string fileA = PortLock::fileName(c.a), fileB = PortLock::fileName(c.b);
    EXPECT_TRUE(safeFileName(fileA)) << fileA;
    EXPECT_TRUE(safeFileName(fileB)) << fileB;
    EXPECT_NE(fileA, fileB);
    EXPECT_EQ(PortLock::fileName(c.a), fileA);

    // One name held leaves the other free.
    PortLock::Result a = PortLock::take(c.a);
    ASSERT_EQ(a.kind, PortLock::Result::Taken) << a.problem;
    PortLock::Result b = PortLock::take(c.b);
    ASSERT_EQ(b.kind, PortLock::Result::Taken) << b.problem;
    const std::string dir = folder.path() + "/orvik-updater/";
    EXPECT_EQ(PortLock::folder() + "/", dir);
    EXPECT_EQ(fileText(dir + fileA), std::to_string(getpid()) + "\n");

    // A second taker, in this process or another, is refused and told who holds it.
    const PortLock::Result again = PortLock::take(c.a);
    EXPECT_EQ(again.kind, PortLock::Result::Held);
    EXPECT_EQ(again.holder, getpid());
    EXPECT_FALSE(again.lock.held());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortLockNames,
    ::testing::Values(NamePair{"LastByte", "Orvik Synth:MIDI 1", "Orvik Synth:MIDI 2"},
                      NamePair{"SlashAndColon", "a/b:c", "a/b;c"}, NamePair{"Dots", "..", "./"},
                      NamePair{"NulByte", std::string("x\0y", 3), std::string("x\1y", 3)},
                      NamePair{"HighBytes", "Orvik \xe9\xff", "Orvik \xc9\xff"},
                      NamePair{"LineEnds", "a\nb", "a\rb"}, NamePair{"Empty", "", " "}),
    [](const ::testing::TestParamInfo<NamePair>& info) { return info.param.name; });

TEST_F(PortLockTest, HeldUntilItsLastOwnerGivesItUp) {
    const std::string port = "Orvik Synth:MIDI 1";
    PortLock kept;
    {
        PortLock::Result taken = PortLock::take(port);
        ASSERT_EQ(taken.kind, PortLock::Result::Taken) << taken.problem;
        kept = std::move(taken.lock);
        EXPECT_FALSE(taken.lock.held());
    }
    // The object moved from, gone, has let go of nothing.
    EXPECT_TRUE(kept.held());
    EXPECT_EQ(PortLock::take(port).kind, PortLock::Result::Held);
    kept.release();
    EXPECT_FALSE(kept.held());
    // Given up, the file names no holder.
    EXPECT_EQ(fileText(PortLock::folder() + "/" + PortLock::fileName(port)), "");
    // A hold whose object ends leaves the port free.
    EXPECT_EQ(PortLock::take(port).kind, PortLock::Result::Taken);
    EXPECT_EQ(PortLock::take(port).kind, PortLock::Result::Taken);
}

TEST_F(PortLockTest, WithoutARuntimeFolderTheLocksGoInAFolderOfTheUsersUnderTmp) {
    const std::string fallback = "/tmp/orvik-updater-" + std::to_string(geteuid());
    setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
    EXPECT_EQ(PortLock::folder(), fallback);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PortLock::folder(), fallback);

    // A name of this run's own: other runs may use the same folder at once.
    const std::string port = "PortLockTest " + std::to_string(getpid());
    {
        const PortLock::Result taken = PortLock::take(port);
        ASSERT_EQ(taken.kind, PortLock::Result::Taken) << taken.problem;
        struct stat info;
        ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 077, 0u);
        EXPECT_TRUE(exists(fallback + "/" + PortLock::fileName(port)));
    }
    std::filesystem::remove(fallback + "/" + PortLock::fileName(port));
}

// A lock folder or file that is not what it should be.
struct UntrustedCase {
    const char* name;
    // Sets it up, given the runtime folder, the lock folder and the lock file.
    std::function<void(const std::string&, const std::string&, const std::string&)> setUp;
    const char* problem; // in what take() says
};

void PrintTo(const UntrustedCase& c, std::ostream* os) {
    *os << c.name;
}

class PortLockUntrusted : public PortLockTest,
                          public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(PortLockUntrusted, IsNotUsedAndTakeSaysWhy) {
    const UntrustedCase& c = GetParam();
    const std::string port = "Orvik Synth:MIDI 1";
    const std::string dir = folder.path() + "/orvik-updater";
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
                          std::filesystem::permissions(dir, std::filesystem::perms::all);
                      },
                      "that only this user may write to"},
        UntrustedCase{
            "LockFileIsALink",
            [](const std::string& runtime, const std::string& dir, const std::string& file) {
                std::filesystem::create_directory(dir);
                std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
                writeFile(runtime + "/target", "keep");
                std::filesystem::create_symlink(runtime + "/target", file);
            },
            "cannot open the lock file "}),
    [](const ::testing::TestParamInfo<UntrustedCase>& info) { return info.param.name; });

} // namespace
