#pragma once
// What the tests of the per-port lock share: a lock folder of their own, and
// files read and written whole.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/flash/FlashTestSupport.h"

// Writes `text` to `path`, made or emptied.
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The text in the file at `path`; "" when it cannot be read.
inline std::string fileText(const std::string& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Each test with a lock folder of its own.
class PortLockTest : public ::testing::Test {
protected:
    PrivateLockFolder folder;
};
