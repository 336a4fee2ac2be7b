// The one loading rule, without a window: which verdict each kind of file
// gets, what is deciphered, and what a failed read leaves alone.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "firmware/core/FirmwareLoad.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Streams.h"

namespace {

// The tests' own "cipher": the rule must hand the payload to the one it is
// given, once and whole; which cipher it is does not matter here.
constexpr unsigned char kMask = 0x5A;

Bytes masked(Bytes bytes) {
    for (unsigned char& b : bytes)
        b ^= kMask;
    return bytes;
}

// A container of `plain` under the mask, with `header` in its 64-byte field.
Bytes maskedContainer(const std::string& header, const Bytes& plain) {
    Bytes file(kHeaderSize, 0);
    std::copy(header.begin(), header.end(), file.begin());
    const Bytes body = masked(plain);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

struct LoadCase {
    const char* name;
    const char* file;
    Bytes contents;
    bool missing;
    std::size_t maxMessage;
    LoadResult result;
    bool container;
    Bytes plain; // the payload once deciphered, when the file is read
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class Load : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { dir_ = scratch_.dir(); }
    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    ScratchDir scratch_;
    std::string dir_;
};

TEST_P(Load, GivesTheVerdictAndDeciphersOnlyContainersOnceAndWhole) {
    const LoadCase& c = GetParam();
    const std::string path = c.missing ? dir_ + "/" + c.file : write(c.file, c.contents);
    int calls = 0;
    std::size_t handed = 0;
    const Decipher unmask = [&](char* data, std::size_t length) {
        ++calls;
        handed = length;
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<char>(data[i] ^ static_cast<char>(kMask));
    };
    LoadedFirmware fw;
    fw.image.header[0] = 'U'; // a failed read must leave it so

    EXPECT_EQ(loadFirmware(path, unmask, c.maxMessage, fw), c.result);
    if (!wasRead(c.result)) {
        EXPECT_EQ(fw.image.data, nullptr);
        EXPECT_EQ(fw.image.header[0], 'U');
        EXPECT_EQ(calls, 0);
        return;
    }
    EXPECT_EQ(fw.container, c.container);
    EXPECT_EQ(calls, c.container ? 1 : 0);
    EXPECT_EQ(handed, c.container ? c.plain.size() : 0u);
    EXPECT_EQ(Bytes(fw.data(), fw.data() + fw.size()), c.plain);
    EXPECT_EQ(fw.data()[fw.size()], 0) << "no closing zero";
    EXPECT_EQ(fw.plan.messages, cutStream(c.plain).size());
    EXPECT_EQ(nothingToSend(c.result), c.plain.empty());
}

// The largest message: 0xF0, 0x7D, 97 data bytes and 0xF7, 100 bytes.
const Bytes kStream = sysexStream({3, 97, 5});
const Bytes kJunk = {0xF0, 0x01, 0xF7, 0x42};

INSTANTIATE_TEST_SUITE_P(
    Files, Load,
    ::testing::Values(
        LoadCase{"Dump", "fw.syx", kStream, false, kAnyMessageSize, LoadResult::Loaded, false,
                 kStream},
        LoadCase{"Container", "fw.ofw", maskedContainer("H", kStream), false, kAnyMessageSize,
                 LoadResult::Loaded, true, kStream},
        LoadCase{"ContainerNamedInCapitals", "FW.OFW", maskedContainer("H", kStream), false,
                 kAnyMessageSize, LoadResult::Loaded, true, kStream},
        LoadCase{"LargestMessageAtTheLimit", "fw.syx", kStream, false, 100, LoadResult::Loaded,
                 false, kStream},
        LoadCase{"LargestMessageOverTheLimit", "fw.syx", kStream, false, 99, LoadResult::TooLong,
                 false, kStream},
        LoadCase{
            "EmptyDump", "fw.syx", {}, false, kAnyMessageSize, LoadResult::EmptyFile, false, {}},
        LoadCase{"HeaderOnly",
                 "fw.ofw",
                 maskedContainer("H", {}),
                 false,
                 kAnyMessageSize,
                 LoadResult::HeaderOnly,
                 true,
                 {}},
        LoadCase{"JunkAfterTheMessages", "fw.syx", kJunk, false, kAnyMessageSize,
                 LoadResult::BadStream, false, kJunk},
        // Not deciphered, a container's stream is noise.
        LoadCase{"ContainerNamedAsADump", "fw.syx", maskedContainer("H", kStream), false,
                 kAnyMessageSize, LoadResult::BadStream, false, maskedContainer("H", kStream)},
        LoadCase{"ShorterThanAHeader",
                 "fw.ofw",
                 Bytes(kHeaderSize - 1, 'H'),
                 false,
                 kAnyMessageSize,
                 LoadResult::NotValid,
                 true,
                 {}},
        LoadCase{
            "Missing", "fw.syx", {}, true, kAnyMessageSize, LoadResult::OpenFailed, false, {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

} // namespace
