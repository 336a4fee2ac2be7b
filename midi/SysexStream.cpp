/*
 * Stateless helpers: the caller feeds each message's end back in as the next start.
 */
#include "midi/SysexStream.h"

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
    // In 32 bits, done * 100 would wrap from 42949673 on.
    return static_cast<unsigned>(std::uint64_t{done} * 100 / total);
}
