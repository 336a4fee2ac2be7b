// What only Windows can get wrong in orvik-flash's atomic writer: a rename
// that must not replace, names beyond the ANSI code page, backslashes.
// Built into the Windows tests only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/AtomicWrite.h"
#include "tests/support/WindowsFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// "ファームウェア更新" (firmware update) in UTF-8, beyond any Western code page.
const std::string kJapaneseName =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2"
    "\xE6\x9B\xB4\xE6\x96\xB0";

// One row of the table: whether the target exists and the replace flag go in, the reported result
// and whose bytes remain come out.
struct WriteCase {
    const char* name;
    bool targetThere;
    bool replace;
    WriteResult result;
    bool newBytesThere; // else the old ones
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the row's name, not a
// dump of the struct's bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// All four pairings of targetThere and replace; only an existing target without replace gives
// Exists and keeps the old bytes.
const WriteCase kWriteCases[] = {
    {"NewFile", false, false, WriteResult::Written, true},
    {"NewFileWithForce", false, true, WriteResult::Written, true},
    {"ExistingIsKept", true, false, WriteResult::Exists, false},
    {"ExistingIsReplacedWithForce", true, true, WriteResult::Written, true},
};

class AtomicWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AtomicWrite, ReplacesOnlyWhenToldAndLeavesNoTemporaryFile) {
    const WriteCase& c = GetParam();
    const WindowsFolder folder;
    const std::string name = kJapaneseName + ".ofw";
    const std::string path = folder.path(name);
    const Bytes old = {'o', 'l', 'd', 0x0D, 0x0A};
    // Written in text mode these six bytes would become seven, since 0x0A gains a 0x0D before it,
    // and the comparison below would fail.
    const Bytes fresh = {0xF0, 0x0D, 0x0A, 0x1A, 0x00, 0xF7};
    if (c.targetThere) {
        ASSERT_TRUE(putBytes(path, old)) << path;
    }

    const WriteOutcome outcome =
        writeFileAtomically(path.c_str(), fresh.data(), fresh.size(), c.replace);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(getBytes(path), c.newBytesThere ? fresh : old);
    // The whole listing is compared, so a leftover temporary file shows as a second entry and a
    // mangled name as a wrong one.
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
}

// The prefix registers this suite as Cases/AtomicWrite, so the plain tests below can use the name
// AtomicWrite too.
INSTANTIATE_TEST_SUITE_P(Cases, AtomicWrite, ::testing::ValuesIn(kWriteCases));

// The target another program makes while the bytes are being written.
std::string g_appearing;
const Bytes kTheirs = {'t', 'h', 'e', 'i', 'r', 's', 0x0D, 0x0A};

// The hook receives only a byte count, so the path reaches it through g_appearing, which must be
// set before the write starts.
void targetAppears(std::size_t) {
    EXPECT_TRUE(putBytes(g_appearing, kTheirs)) << g_appearing;
}

TEST(AtomicWrite, TargetThatAppearsMidWriteIsNotReplaced) {
    const WindowsFolder folder;
    g_appearing = folder.path("update.ofw");
    const Bytes fresh = {0xF0, 0x0D, 0x0A, 0xF7};
    writeSeam().afterBlock = targetAppears;
    // No target exists when the call begins, so a check made only up front would pass; Exists has
    // to come from a later step.
    const WriteOutcome outcome =
        writeFileAtomically(g_appearing.c_str(), fresh.data(), fresh.size(), false);
    // Reset before the checks, or the hook would also run during later writes in this process.
    writeSeam().afterBlock = nullptr;
    EXPECT_EQ(outcome.result, WriteResult::Exists);
    EXPECT_EQ(getBytes(g_appearing), kTheirs);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"update.ofw"});
}

TEST(AtomicWrite, BackslashPathsWriteBesideTheTarget) {
    const WindowsFolder folder;
    std::string path = folder.path("update.ofw");
    // With every slash turned, a writer that looked only for '/' would find no folder part in the
    // path.
    for (char& c : path)
        if (c == '/')
            c = '\\';
    const Bytes bytes = {0xF0, 0x01, 0xF7};
    ASSERT_EQ(writeFileAtomically(path.c_str(), bytes.data(), bytes.size(), false).result,
              WriteResult::Written);
    EXPECT_EQ(getBytes(path), bytes);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"update.ofw"});
}

} // namespace
