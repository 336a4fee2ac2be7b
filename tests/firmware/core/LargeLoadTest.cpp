// readFirmwareFile's large buffers, whose zeros come from the kernel rather
// than from a fill: sizes on both sides of where that starts and of page
// edges, in memory the allocator has handed out dirty before. Not timed; it
// sits with the benchmark that times the same load.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/FirmwareFile.h"
#include "tests/support/ScratchDir.h"

namespace {

class LargeLoad : public ::testing::Test {
protected:
    // A file of `size` bytes of a pattern; returns its path.
    std::string write(std::size_t size, std::vector<unsigned char>& bytes) {
        bytes.resize(size);
        for (std::size_t k = 0; k < size; ++k)
            bytes[k] = static_cast<unsigned char>(k * 7 + 1 + (k >> 12));
        const std::string path = dir_.path("f" + std::to_string(files_++) + ".syx");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, size, f), size);
            std::fclose(f);
        }
        return path;
    }

private:
    ScratchDir dir_;
    int files_ = 0;
};

// Hands memory back to the allocator dirty, so that the next buffers may be
// made of it (glibc serves even large blocks from its heap once a larger
// block has been freed).
void dirtyTheHeap() {
    std::free(std::malloc(std::size_t{8} << 20));
    for (std::size_t size : {std::size_t{300} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
        void* p = std::malloc(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, size);
        std::free(p);
    }
}

TEST_F(LargeLoad, EverySizeAroundTheEdgesKeepsItsBytesAndItsClosingZero) {
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(page, 0);
    const std::size_t p = static_cast<std::size_t>(page);
    std::vector<std::size_t> sizes;
    for (std::size_t base : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{3} << 20})
        for (std::size_t delta : {std::size_t{0}, std::size_t{1}, std::size_t{2}, p - 1, p, p + 1})
            for (int sign : {-1, 1})
                sizes.push_back(sign < 0 ? base - delta : base + delta);

    for (std::size_t size : sizes) {
        dirtyTheHeap();
        std::vector<unsigned char> bytes;
        const std::string path = write(size, bytes);
        FirmwareImage image;
        ASSERT_EQ(readFirmwareFile(path.c_str(), false, image), LoadResult::Loaded) << size;
        ASSERT_EQ(static_cast<std::size_t>(image.length), size);
        ASSERT_EQ(std::memcmp(image.data.get(), bytes.data(), size), 0) << size << " bytes";
        ASSERT_EQ(image.data[size], 0) << "no closing zero after " << size << " bytes";
    }
}

TEST_F(LargeLoad, AReloadKeepsTheOldImageUntilTheNewOneIsRead) {
    std::vector<unsigned char> first, second;
    const std::string a = write(std::size_t{2} << 20, first);
    const std::string b = write((std::size_t{1} << 20) + 3, second);
    FirmwareImage image;
    ASSERT_EQ(readFirmwareFile(a.c_str(), false, image), LoadResult::Loaded);
    const char* old = image.data.get();
    ASSERT_EQ(readFirmwareFile(b.c_str(), false, image), LoadResult::Loaded);
    EXPECT_NE(image.data.get(), old);
    ASSERT_EQ(static_cast<std::size_t>(image.length), second.size());
    EXPECT_EQ(std::memcmp(image.data.get(), second.data(), second.size()), 0);
    EXPECT_EQ(image.data[second.size()], 0);
}

} // namespace
