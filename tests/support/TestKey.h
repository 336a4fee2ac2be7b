#pragma once
// The firmware key the build was given, read from the build's key file.

#include <fstream>
#include <iterator>
#include <string>

inline std::string testFirmwareKey() {
    std::ifstream in(ORVIK_TEST_KEY_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
