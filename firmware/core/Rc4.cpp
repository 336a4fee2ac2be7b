#include "firmware/core/Rc4.h"

#include <cstdint>
#include <cstring>

// The state is kept as 32-bit words rather than bytes: a word load needs no
// merge with the register it lands in, and the output index is formed from the
// two values already in registers instead of reading back what was just
// stored. The byte index i advances by one per byte, so the main loop takes a
// round of sixteen bytes while i runs over an aligned group of sixteen
// entries: those are then fixed offsets from one base, with no wrap to compute.

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes in one round of the main loop.
constexpr unsigned kGroup = 16;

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

// One step of the main loop at i = `group` + K; returns the keystream byte.
// `ti` holds s[i] on entry and s[i + 1] on return. That entry is read once
// the store to s[j] is done, since j may point at it, but before s[i] is
// written back, so that the next step's j need not wait for that store.
template <unsigned K>
inline std::uint64_t step(std::uint32_t* s, std::uint32_t* group, std::uint32_t& ti, unsigned& j) {
    j += ti;
    const std::uint32_t tj = s[j & 255];
    s[j & 255] = ti;
    std::uint32_t next = 0;
    if constexpr (K + 1 < kGroup)
        next = group[K + 1];
    group[K] = tj;
    const std::uint64_t out = s[(ti + tj) & 255];
    ti = next;
    return out;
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
    // Through a local copy: GCC merges two neighbouring stores of eight single
    // bytes into one mess of shifts, but a copy of eight bytes into one store.
    const unsigned char b[8] = {
        static_cast<unsigned char>(w),       static_cast<unsigned char>(w >> 8),
        static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24),
        static_cast<unsigned char>(w >> 32), static_cast<unsigned char>(w >> 40),
        static_cast<unsigned char>(w >> 48), static_cast<unsigned char>(w >> 56)};
    std::memcpy(p, b, sizeof b);
}

// Eight steps from K; their keystream bytes, the first in the lowest bits.
// Written out step by step: a loop here is left rolled up by the compiler, and
// its shifts then cost more than the steps.
template <unsigned K>
inline std::uint64_t eight(std::uint32_t* s, std::uint32_t* group, std::uint32_t& ti, unsigned& j) {
    std::uint64_t ks = step<K>(s, group, ti, j);
    ks |= step<K + 1>(s, group, ti, j) << 8;
    ks |= step<K + 2>(s, group, ti, j) << 16;
    ks |= step<K + 3>(s, group, ti, j) << 24;
    ks |= step<K + 4>(s, group, ti, j) << 32;
    ks |= step<K + 5>(s, group, ti, j) << 40;
    ks |= step<K + 6>(s, group, ti, j) << 48;
    ks |= step<K + 7>(s, group, ti, j) << 56;
    return ks;
}

// Whole rounds over `n` bytes, a multiple of a round, from i at the start of
// a group; returns j. The indexes are its own, never given by reference: the
// stores into `data` may alias anything whose address is taken, and would
// send them to memory and back every round.
unsigned rounds(std::uint32_t* s, unsigned i, unsigned j, unsigned char* data, std::size_t n) {
    for (std::size_t p = 0; p < n; p += kGroup) {
        std::uint32_t* group = s + i;
        std::uint32_t ti = group[0];
        const std::uint64_t low = eight<0>(s, group, ti, j);
        const std::uint64_t high = eight<8>(s, group, ti, j);
        store8(data + p, load8(data + p) ^ low);
        store8(data + p + 8, load8(data + p + 8) ^ high);
        i = (i + kGroup) & 255;
    }
    return j;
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
    const std::size_t whole = (len - p) / kGroup * kGroup;
    j = rounds(s, i, j, data + p, whole);
    i = (i + whole) & 255;
    p += whole;
    bytes(s, i, j, data + p, len - p);
    std::memcpy(s_, s, sizeof s);
    i_ = i;
    j_ = j & 255;
}

void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen) {
    Rc4(key, keyLen).apply(data, len);
}
