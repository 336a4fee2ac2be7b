// What only Windows can get wrong in orvik-flash's atomic writer: a rename
// that must not replace, names beyond the ANSI code page, backslashes.
// Built into the Windows tests only.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash/AtomicWrite.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A folder of the test's own under the temporary folder, removed with its files.
class Folder {
public:
    Folder() {
        static unsigned made = 0;
        dir_ = fs::temp_directory_path() /
               ("orvik-windows-write-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(made++));
        fs::create_directories(dir_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The UTF-8 path of `name` (itself UTF-8), as the programs carry it.
    std::string path(const std::string& name) const { return (dir_ / fs::u8path(name)).u8string(); }
    // The names in the folder, as UTF-8.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            out.push_back(entry.path().filename().u8string());
        return out;
    }

private:
    fs::path dir_;
};

// Writes and reads files through the C++ library's own wide paths, in binary.
void put(const std::string& utf8Path, const Bytes& bytes) {
    std::ofstream out(fs::u8path(utf8Path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << utf8Path;
}

Bytes get(const std::string& utf8Path) {
    std::ifstream in(fs::u8path(utf8Path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "ファームウェア更新" (firmware update) in UTF-8, beyond any Western code page.
const std::string kJapaneseName =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2"
    "\xE6\x9B\xB4\xE6\x96\xB0";

struct WriteCase {
    const char* name;
    bool targetThere;
    bool replace;
    WriteResult result;
    bool newBytesThere; // else the old ones
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

const WriteCase kWriteCases[] = {
    {"NewFile", false, false, WriteResult::Written, true},
    {"NewFileWithForce", false, true, WriteResult::Written, true},
    {"ExistingIsKept", true, false, WriteResult::Exists, false},
    {"ExistingIsReplacedWithForce", true, true, WriteResult::Written, true},
};

class AtomicWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AtomicWrite, ReplacesOnlyWhenToldAndLeavesNoTemporaryFile) {
    const WriteCase& c = GetParam();
    const Folder folder;
    const std::string name = kJapaneseName + ".ofw";
    const std::string path = folder.path(name);
    const Bytes old = {'o', 'l', 'd', 0x0D, 0x0A};
    const Bytes fresh = {0xF0, 0x0D, 0x0A, 0x1A, 0x00, 0xF7};
    if (c.targetThere)
        put(path, old);

    const WriteOutcome outcome =
        writeFileAtomically(path.c_str(), fresh.data(), fresh.size(), c.replace);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(get(path), c.newBytesThere ? fresh : old);
    EXPECT_EQ(folder.names(), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicWrite, ::testing::ValuesIn(kWriteCases));

// The target another program makes while the bytes are being written.
std::string g_appearing;
const Bytes kTheirs = {'t', 'h', 'e', 'i', 'r', 's', 0x0D, 0x0A};

void targetAppears(std::size_t) {
    put(g_appearing, kTheirs);
}

TEST(AtomicWrite, TargetThatAppearsMidWriteIsNotReplaced) {
    const Folder folder;
    g_appearing = folder.path("update.ofw");
    const Bytes fresh = {0xF0, 0x0D, 0x0A, 0xF7};
    writeSeam().afterBlock = targetAppears;
    const WriteOutcome outcome =
        writeFileAtomically(g_appearing.c_str(), fresh.data(), fresh.size(), false);
    writeSeam().afterBlock = nullptr;
    EXPECT_EQ(outcome.result, WriteResult::Exists);
    EXPECT_EQ(get(g_appearing), kTheirs);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"update.ofw"});
}

TEST(AtomicWrite, BackslashPathsWriteBesideTheTarget) {
    const Folder folder;
    std::string path = folder.path("update.ofw");
    for (char& c : path)
        if (c == '/')
            c = '\\';
    const Bytes bytes = {0xF0, 0x01, 0xF7};
    ASSERT_EQ(writeFileAtomically(path.c_str(), bytes.data(), bytes.size(), false).result,
              WriteResult::Written);
    EXPECT_EQ(get(path), bytes);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"update.ofw"});
}

} // namespace
