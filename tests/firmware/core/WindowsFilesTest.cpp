// What only Windows can get wrong in reading firmware files: bytes the C
// library's text mode would change, and names beyond the ANSI code page.
// Built into the Windows tests only; orvik-flash's writer has its own
// (tests/flash/AtomicWriteWindowsTest.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "tests/support/WindowsFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes payloadOf(const FirmwareImage& image) {
    // The length sets the end, not a closing zero, so a payload with 0x00 inside, as in
    // AllTogether, is compared whole.
    return Bytes(image.data.get(), image.data.get() + image.length);
}

// A header of `text` and zeros, as the test writes it.
Bytes headerBytes(const std::string& text) {
    Bytes header(kHeaderSize, 0);
    // The text must fit in kHeaderSize bytes, as the copy does not check; what it leaves over
    // stays zero.
    std::copy(text.begin(), text.end(), header.begin());
    return header;
}

struct BinaryCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << c.name;
}

// Reading in text mode would turn each CR LF into LF, leaving 6 of the 9 bytes of CrLfPairs, and
// would stop at 0x1A, leaving 1 byte of EndOfFileMarks. Some cases are not well-formed messages;
// the read is still expected to give Loaded.
const BinaryCase kBinaryCases[] = {
    {"CarriageReturns", {0xF0, 0x0D, 0x0D, 0x41, 0x0D, 0xF7}},
    {"LineFeeds", {0xF0, 0x0A, 0x41, 0x0A, 0x0A, 0xF7}},
    {"CrLfPairs", {0xF0, 0x0D, 0x0A, 0x41, 0x0D, 0x0A, 0xF7, 0x0D, 0x0A}},
    {"EndOfFileMarks", {0xF0, 0x1A, 0x41, 0x1A, 0xF7, 0x1A}},
    {"AllTogether", {0x1A, 0x0D, 0x0A, 0x0A, 0x0D, 0x00, 0x1A, 0xFF, 0x0D}},
};

class BinaryRead : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryRead, DumpComesByteForByte) {
    const WindowsFolder folder;
    const std::string path = folder.path("dump.syx");
    ASSERT_TRUE(putBytes(path, GetParam().bytes)) << path;
    FirmwareImage image;
    ASSERT_EQ(readFirmwareFile(path.c_str(), false, image), LoadResult::Loaded);
    EXPECT_EQ(payloadOf(image), GetParam().bytes);
}

TEST_P(BinaryRead, ContainerHeaderAndPayloadComeByteForByte) {
    const WindowsFolder folder;
    const std::string path = folder.path("update.ofw");
    Bytes file = headerBytes("Orvik\r\n\x1A");
    file.insert(file.end(), GetParam().bytes.begin(), GetParam().bytes.end());
    ASSERT_TRUE(putBytes(path, file)) << path;
    FirmwareImage image;
    ASSERT_EQ(readFirmwareFile(path.c_str(), true, image), LoadResult::Loaded);
    EXPECT_EQ(Bytes(image.header, image.header + kHeaderSize), headerBytes("Orvik\r\n\x1A"));
    EXPECT_EQ(payloadOf(image), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryRead, ::testing::ValuesIn(kBinaryCases));

// "ファームウェア更新" (firmware update) in UTF-8, beyond any Western code page.
const std::string kJapaneseName =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2"
    "\xE6\x9B\xB4\xE6\x96\xB0";

TEST(UnicodeName, JapaneseFileNameReads) {
    const WindowsFolder folder;
    const std::string path = folder.path(kJapaneseName + ".syx");
    const Bytes bytes = {0xF0, 0x7D, 0x01, 0x0D, 0x0A, 0xF7};
    ASSERT_TRUE(putBytes(path, bytes)) << path;
    FirmwareImage image;
    ASSERT_EQ(readFirmwareFile(path.c_str(), false, image), LoadResult::Loaded);
    EXPECT_EQ(payloadOf(image), bytes);
}

TEST(UnicodeName, MissingJapaneseFileDoesNotOpen) {
    const WindowsFolder folder;
    const std::string path = folder.path(kJapaneseName + ".syx");
    FirmwareImage image;
    EXPECT_EQ(readFirmwareFile(path.c_str(), false, image), LoadResult::OpenFailed);
}

} // namespace
