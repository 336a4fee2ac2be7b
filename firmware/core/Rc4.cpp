#include "firmware/core/Rc4.h"

#include <cstdint>
#include <cstring>

// The state is kept as 32-bit words rather than bytes: a word load needs no
// merge with the register it lands in, and the output index is formed from the
// two values already in registers instead of reading back what was just
// stored. The byte index i advances by one per byte, so the main loop takes a
// round of eight bytes while i runs over an aligned group of eight entries:
// those are then fixed offsets from one base, with no wrap to compute.

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes in one round of the main loop.
constexpr unsigned kGroup = 8;

// The key schedule (KSA), with the first 256 key bytes repeated over the table.
void schedule(std::uint32_t* s, const unsigned char* key, std::size_t keyLen) {
    for (unsigned n = 0; n < 256; ++n)
        s[n] = n;
    unsigned j = 0;
    std::size_t k = 0;
    for (unsigned n = 0; n < 256; ++n) {
        const std::uint32_t t = s[n];
        j = (j + t + key[k]) & 255;
        if (++k == keyLen)
            k = 0;
        s[n] = s[j];
        s[j] = t;
    }
}

// `len` bytes one at a time. `i` is the index of the next byte's swap (the
// published i after its increment); `j` counts only by its low 8 bits.
void bytes(std::uint32_t* s, unsigned& i, unsigned& j, unsigned char* data, std::size_t len) {
    for (std::size_t p = 0; p < len; ++p) {
        const std::uint32_t ti = s[i];
        j += ti;
        const std::uint32_t tj = s[j & 255];
        s[j & 255] = ti;
        s[i] = tj;
        data[p] ^= static_cast<unsigned char>(s[(ti + tj) & 255]);
        i = (i + 1) & 255;
    }
}

// One step of the main loop at i = `group` + k; returns the keystream byte.
inline std::uint64_t step(std::uint32_t* s, std::uint32_t* group, unsigned k, unsigned& j) {
    const std::uint32_t ti = group[k];
    j += ti;
    const std::uint32_t tj = s[j & 255];
    s[j & 255] = ti;
    group[k] = tj;
    return s[(ti + tj) & 255];
}

// The eight bytes at `p` as one word, the first in the lowest bits, and back.
// Written byte by byte, so they mean the same on any machine; compilers make
// each one load or store where the machine's own order is that one.
inline std::uint64_t load8(const unsigned char* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

inline void store8(unsigned char* p, std::uint64_t w) {
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
    p[4] = static_cast<unsigned char>(w >> 32);
    p[5] = static_cast<unsigned char>(w >> 40);
    p[6] = static_cast<unsigned char>(w >> 48);
    p[7] = static_cast<unsigned char>(w >> 56);
}

// Eight keystream bytes, the first in the lowest bits. Written out step by
// step: a loop here is left rolled up by the compiler, and its shifts then
// cost more than the steps.
inline std::uint64_t eight(std::uint32_t* s, std::uint32_t* group, unsigned& j) {
    std::uint64_t ks = step(s, group, 0, j);
    ks |= step(s, group, 1, j) << 8;
    ks |= step(s, group, 2, j) << 16;
    ks |= step(s, group, 3, j) << 24;
    ks |= step(s, group, 4, j) << 32;
    ks |= step(s, group, 5, j) << 40;
    ks |= step(s, group, 6, j) << 48;
    ks |= step(s, group, 7, j) << 56;
    return ks;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

Rc4::Rc4(const unsigned char* key, std::size_t keyLen) {
    schedule(s_, key, keyLen);
}

void Rc4::apply(unsigned char* data, std::size_t len) {
    // Worked on in a local copy: `data` may point anywhere, as far as the
    // compiler knows into this object too, and it would then reload the
    // table after every store.
    std::uint32_t s[256];
    std::memcpy(s, s_, sizeof s);
    unsigned i = i_;
    unsigned j = j_;
    // Bytes one at a time until i starts a group.
    std::size_t p = (kGroup - i % kGroup) % kGroup;
    if (p > len)
        p = len;
    bytes(s, i, j, data, p);
    for (; len - p >= kGroup; p += kGroup) {
        store8(data + p, load8(data + p) ^ eight(s, s + i, j));
        i = (i + kGroup) & 255;
    }
    bytes(s, i, j, data + p, len - p);
    std::memcpy(s_, s, sizeof s);
    i_ = i;
    j_ = j & 255;
}

void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen) {
    Rc4(key, keyLen).apply(data, len);
}
