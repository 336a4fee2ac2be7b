// Reading firmware files, without a window: what the path and header mean.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/FirmwareFile.h"

namespace {

struct PathCase {
    const char* path;
    bool container;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.path;
}

class ContainerPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ContainerPath, ByTheFileNamesOwnExtension) {
    EXPECT_EQ(isContainerPath(GetParam().path), GetParam().container) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerPath,
    ::testing::Values(PathCase{"/fw/update.ofw", true}, PathCase{"/fw/FIRMWARE.OFW", true},
                      PathCase{"/fw/Mixed.OfW", true}, PathCase{"update.ofw", true},
                      PathCase{"/fw/update.syx", false}, PathCase{"/x.ofw/update.syx", false},
                      PathCase{"/x.ofw/noext", false}, PathCase{"/fw/update.ofw.syx", false},
                      PathCase{"/fw/update.ofwx", false}, PathCase{"/fw/ofw", false},
                      PathCase{"/fw/.ofw", true}, PathCase{"", false}));

TEST(HeaderText, StopsAtTheFirstZeroAndNeverPastTheField) {
    char header[kHeaderSize] = {};
    EXPECT_EQ(headerText(header), "");

    std::snprintf(header, sizeof(header), "Orvik 2.1");
    header[20] = 'X'; // after the zero: ignored
    EXPECT_EQ(headerText(header), "Orvik 2.1");

    for (char& c : header)
        c = 'H';
    EXPECT_EQ(headerText(header), std::string(kHeaderSize, 'H'));
}

// A scratch directory removed with its files at the end of each test.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvik-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(ScratchDir, RefusesWhatCannotBeAFirmwareFile) {
    FirmwareImage image;
    image.length = 7; // stands for a payload loaded before
    EXPECT_EQ(readFirmwareFile(path("missing.syx").c_str(), false, image), LoadResult::OpenFailed);
    EXPECT_EQ(readFirmwareFile(dir_.c_str(), false, image), LoadResult::OpenFailed);

    // Larger than a signed 32-bit count, without using the disk.
    const std::string big = path("big.syx");
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), (off_t{1} << 31) + 64), 0);
    std::fclose(f);
    EXPECT_EQ(readFirmwareFile(big.c_str(), false, image), LoadResult::TooLarge);
    // As a container the payload is 2^31 bytes: still one too many.
    EXPECT_EQ(readFirmwareFile(big.c_str(), true, image), LoadResult::TooLarge);
    EXPECT_EQ(image.length, 7);
}

} // namespace
