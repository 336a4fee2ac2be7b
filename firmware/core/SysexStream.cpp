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
    return surveyStream(data, len).fault;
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
    return surveyStream(data, len, kListNone, interval).plan;
}

StreamSurvey surveyStream(const unsigned char* data, std::size_t len, std::size_t listOver,
                          std::chrono::milliseconds interval) {
    StreamSurvey survey;
    // Counted in locals rather than in `survey`, which the list's growth
    // could touch: they then stay in registers over a stream of tiny messages.
    std::size_t messages = 0;
    std::size_t largest = 0;
    const auto count = [&](std::size_t pos, std::size_t end) {
        ++messages;
        largest = std::max(largest, end - pos);
        if (end - pos > listOver)
            survey.longer.push_back({messages, end - pos, pos});
    };
    if (len == 0)
        survey.fault = {StreamFault::Empty, 0};
    // While the stream is well formed, the check finds where each message
    // ends, and the plan takes it from there.
    std::size_t pos = 0;
    while (pos < len) {
        if (data[pos] != kStartOfExclusive) {
            survey.fault = {StreamFault::OutsideMessage, pos};
            break;
        }
        std::size_t i = pos + 1;
        // The data bytes a word at a time while no byte of the word has its
        // top bit set; the word that has one is then gone over byte by byte.
        // The first byte is looked at alone: a message of no data bytes
        // then costs no word.
        if (i < len && data[i] < 0x80) {
            ++i;
            while (len - i >= kWordBytes && !hasStatusByte(data + i))
                i += kWordBytes;
            while (i < len && data[i] < 0x80)
                ++i;
        }
        if (i == len) {
            survey.fault = {StreamFault::Unterminated, len};
            break;
        }
        if (data[i] != kEndOfExclusive) {
            survey.fault = {StreamFault::StatusInsideMessage, i};
            break;
        }
        count(pos, i + 1);
        pos = i + 1;
    }
    // After a fault the plan still cuts after each 0xF7, as a send would.
    while (pos < len) {
        const std::size_t end = messageEnd(data, pos, len);
        count(pos, end);
        pos = end;
    }
    survey.plan.messages = messages;
    survey.plan.largest = largest;
    survey.plan.duration = interval * static_cast<long>(messages);
    return survey;
}
