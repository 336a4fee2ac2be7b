// libFuzzer target: cutting a stream into messages as the transfer does,
// with the progress figure of every step.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/core/SysexStream.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The stream check written out one byte at a time: the first fault and where.
StreamFault byteByByte(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return {StreamFault::Empty, 0};
    bool inside = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (!inside && data[i] != kStartOfExclusive)
            return {StreamFault::OutsideMessage, i};
        if (!inside)
            inside = true;
        else if (data[i] == kEndOfExclusive)
            inside = false;
        else if (data[i] >= 0x80)
            return {StreamFault::StatusInsideMessage, i};
    }
    return inside ? StreamFault{StreamFault::Unterminated, size} : StreamFault{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    unsigned lastPercent = 0;
    while (pos < size) {
        const std::size_t end = messageEnd(data, pos, size);
        check(end > pos, "empty message");
        check(end <= size, "message past the end");
        // Only the last message may lack its 0xF7, and no 0xF7 stands inside one.
        check(data[end - 1] == kEndOfExclusive || end == size, "message not closed");
        check(std::memchr(data + pos, kEndOfExclusive, end - pos - 1) == nullptr,
              "0xF7 inside a message");
        const unsigned percent =
            progressPercent(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(size));
        check(percent <= 100 && percent >= lastPercent, "progress");
        lastPercent = percent;
        pos = end;
    }
    check(pos == size, "bytes left over");

    // The stream check: well formed exactly when every message the cut gives
    // is 0xF0, data bytes, 0xF7; otherwise it names a byte that breaks that.
    bool whole = size > 0;
    for (std::size_t at = 0; at < size && whole;) {
        const std::size_t end = messageEnd(data, at, size);
        whole = data[at] == kStartOfExclusive && data[end - 1] == kEndOfExclusive && end - at >= 2;
        for (std::size_t i = at + 1; whole && i + 1 < end; ++i)
            whole = data[i] < 0x80;
        at = end;
    }
    const StreamFault fault = checkStream(data, size);
    check((fault.kind == StreamFault::None) == whole, "stream check disagrees with the cut");
    if (fault.kind == StreamFault::OutsideMessage)
        check(fault.offset < size && data[fault.offset] != kStartOfExclusive, "outside offset");
    if (fault.kind == StreamFault::StatusInsideMessage)
        check(fault.offset < size && data[fault.offset] >= 0x80 &&
                  data[fault.offset] != kEndOfExclusive,
              "status offset");
    const StreamFault first = byteByByte(data, size);
    check(fault.kind == first.kind && fault.offset == first.offset,
          "stream check disagrees with the byte-by-byte check");
    const TransferPlan plan = planTransfer(data, size);
    check(plan.largest <= size && (size == 0) == (plan.messages == 0), "plan");
    check(messageEnd(data, size, size) == size, "a message past the end");
    if (size)
        check(lastPercent == 100, "did not reach 100 %");
    return 0;
}
