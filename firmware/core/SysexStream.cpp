#include "firmware/core/SysexStream.h"

#include <algorithm>
#include <cstring>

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
    bool inside = false;
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char b = data[i];
        if (!inside) {
            if (b != kStartOfExclusive)
                return {StreamFault::OutsideMessage, i};
            inside = true;
        } else if (b == kEndOfExclusive) {
            inside = false;
        } else if (b >= 0x80) {
            return {StreamFault::StatusInsideMessage, i};
        }
    }
    if (inside)
        return {StreamFault::Unterminated, len};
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
