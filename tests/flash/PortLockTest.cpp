// The per-port lock: a safe file of its own for any bytes of a name, and one
// holder at a time who can be named.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "midi/service/PortLock.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/PortLockSupport.h"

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
    // With forward slashes, as the folder is joined with Windows' own separator there.
    EXPECT_EQ(std::filesystem::path(PortLock::folder()).generic_string() + "/", dir);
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

} // namespace
