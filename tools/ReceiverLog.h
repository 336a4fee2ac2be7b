#pragma once
// The line format of orvik-midi-receiver's log, and its one parser:
// "<t_ns> <n> <hex>", where t_ns is CLOCK_MONOTONIC at arrival in
// nanoseconds, n the byte count and hex the bytes in lowercase hex.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// One message as the receiver logged it.
struct ReceivedMessage {
    std::int64_t ns = 0; // CLOCK_MONOTONIC at arrival
    std::vector<unsigned char> bytes;
};

// Reads one log line into `out`. Fails by returning false for anything that
// is not a whole line of the format (a line still being written, a cut one).
inline bool parseReceiverLine(const std::string& line, ReceivedMessage& out) {
    std::istringstream fields(line);
    std::size_t n = 0;
    std::string hex;
    if (!(fields >> out.ns >> n >> hex) || n == 0 || hex.size() != 2 * n ||
        hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    out.bytes.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        out.bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}
