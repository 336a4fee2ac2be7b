// libFuzzer target: cutting a stream into messages as the transfer does,
// with the progress figure of every step.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "midi/SysexStream.h"
#include "tests/fuzz/FuzzCheck.h"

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
    check(messageEnd(data, size, size) == size, "a message past the end");
    if (size)
        check(lastPercent == 100, "did not reach 100 %");
    return 0;
}
