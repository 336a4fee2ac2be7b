// orvik-standin-report: tells what the stand-in instrument received, and
// whether it equals the plain stream of a firmware file.
//
// Usage: orvik-standin-report RECEIVED_LOG [FIRMWARE_FILE]
// RECEIVED_LOG is the receiver's output; the file is read and, for a
// container, deciphered the way the updater does it.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareKey.h"

namespace {

// The bytes of every message in the receiver's log, in order; counts them in `messages`.
std::vector<unsigned char> readLog(const char* path, std::size_t& messages) {
    std::vector<unsigned char> bytes;
    std::ifstream in(path);
    std::string line;
    messages = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long ns = 0;
        std::size_t n = 0;
        std::string hex;
        if (!(fields >> ns >> n >> hex) || hex.size() != 2 * n)
            continue;
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(
                static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
        ++messages;
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: orvik-standin-report RECEIVED_LOG [FIRMWARE_FILE]\n");
        return 2;
    }
    std::size_t messages = 0;
    const std::vector<unsigned char> got = readLog(argv[1], messages);
    std::printf("The stand-in instrument received %zu messages, %zu bytes.\n", messages,
                got.size());
    if (argc < 3)
        return 0;

    const bool container = isContainerPath(argv[2]);
    FirmwareImage image;
    if (readFirmwareFile(argv[2], container, image) != LoadResult::Loaded) {
        std::printf("%s cannot be read to compare.\n", argv[2]);
        return 1;
    }
    if (container) {
        firmwareCipher(reinterpret_cast<unsigned char*>(image.data.get()),
                       static_cast<std::size_t>(image.length), nullptr, 0);
    }
    const auto* plain = reinterpret_cast<const unsigned char*>(image.data.get());
    const bool same = got.size() == static_cast<std::size_t>(image.length) &&
                      std::equal(got.begin(), got.end(), plain);
    std::printf("%s the plain stream of %s (%d bytes).\n", same ? "It equals" : "It does NOT equal",
                argv[2], image.length);
    return same ? 0 : 1;
}
