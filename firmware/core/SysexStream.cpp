#include "firmware/core/SysexStream.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes the stream check looks at in one go, and the top bit of each.
constexpr std::size_t kWordBytes = 8;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;

// Whether any of the eight bytes at `p` is 0x80 or more (a status byte).
bool hasStatusByte(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, kWordBytes);
    return (word & kTopBits) != 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::size_t messageEnd(const unsigned char* data, std::size_t pos, std::size_t len) {
    if (pos >= len)
        return pos;
    const void* eox = std::memchr(data + pos, kEndOfExclusive, len - pos);
    return eox ? static_cast<std::size_t>(static_cast<const unsigned char*>(eox) - data) + 1 : len;
}

unsigned progressPercent(std::uint32_t done, std::uint32_t total) {
    if (total == 0)
        return 100;
    return static_cast<unsigned>(std::uint64_t{done} * 100 / total);
}

StreamFault checkStream(const unsigned char* data, std::size_t len) {
    if (len == 0)
        return {StreamFault::Empty, 0};
    std::size_t i = 0;
    while (i < len) {
        if (data[i] != kStartOfExclusive)
            return {StreamFault::OutsideMessage, i};
        ++i;
        // The data bytes a word at a time while no byte of the word has its
        // top bit set; the word that has one is then gone over byte by byte.
        while (len - i >= kWordBytes && !hasStatusByte(data + i))
            i += kWordBytes;
        while (i < len && data[i] < 0x80)
            ++i;
        if (i == len)
            return {StreamFault::Unterminated, len};
        if (data[i] != kEndOfExclusive)
            return {StreamFault::StatusInsideMessage, i};
        ++i;
    }
    return {};
}

const char* describeFault(StreamFault::Kind kind) {
    switch (kind) {
    case StreamFault::None:
        return "well formed";
    case StreamFault::Empty:
        return "no message at all";
    case StreamFault::OutsideMessage:
        return "a byte outside any message (every message must start with 0xF0)";
    case StreamFault::StatusInsideMessage:
        return "a status byte inside a message";
    case StreamFault::Unterminated:
        return "the stream ends inside a message (no closing 0xF7)";
    }
    return "unknown fault";
}

TransferPlan planTransfer(const unsigned char* data, std::size_t len,
                          std::chrono::milliseconds interval) {
    TransferPlan plan;
    for (std::size_t pos = 0; pos < len;) {
        const std::size_t end = messageEnd(data, pos, len);
        plan.largest = std::max(plan.largest, end - pos);
        ++plan.messages;
        pos = end;
    }
    plan.duration = interval * static_cast<long>(plan.messages);
    return plan;
}
