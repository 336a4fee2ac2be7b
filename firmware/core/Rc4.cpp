#include "firmware/core/Rc4.h"

#include <cstdint>
#include <cstring>

// The state is kept as 32-bit words rather than bytes: a word load needs no
// merge with the register it lands in, and the output index is formed from the
// two values already in registers instead of reading back what was just
// stored. The byte index i advances by one per byte, so the main loops take a
// round of bytes (eight in the x86-64 loop, sixteen in the portable one) while
// i runs over an aligned group of as many entries: those are then fixed
// offsets from one base, with no wrap to compute.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVIK_RC4_X86_64 1
#else
#define ORVIK_RC4_X86_64 0
#endif

// The steps of the portable loop must be inlined for it to be quick; a
// compiler left to itself calls them.
#if defined(__GNUC__) || defined(__clang__)
#define ORVIK_RC4_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define ORVIK_RC4_INLINE __forceinline
#else
#define ORVIK_RC4_INLINE inline
#endif

// ---------------------------------------------------------------------------
// Helpers

namespace {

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
ORVIK_RC4_INLINE void bytes(std::uint32_t* s, unsigned& i, unsigned& j, unsigned char* data,
                            std::size_t len) {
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

// Bytes one at a time until i is a multiple of `group`; returns how many.
ORVIK_RC4_INLINE std::size_t head(std::uint32_t* s, unsigned& i, unsigned& j, unsigned char* data,
                                  std::size_t len, unsigned group) {
    std::size_t n = (group - i % group) % group;
    if (n > len)
        n = len;
    bytes(s, i, j, data, n);
    return n;
}

// One step of the portable loop at i = `group` + k; returns the keystream byte.
ORVIK_RC4_INLINE std::uint32_t step(std::uint32_t* s, std::uint32_t* group, unsigned k,
                                    unsigned& j) {
    const std::uint32_t ti = group[k];
    j += ti;
    const std::uint32_t tj = s[j & 255];
    s[j & 255] = ti;
    group[k] = tj;
    return s[(ti + tj) & 255];
}

// True where the first byte in memory of a word is its lowest.
ORVIK_RC4_INLINE bool littleEndian() {
    const std::uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Eight keystream bytes in memory order, as one word. Written out step by
// step: a loop here is left rolled up by the compiler, and its shifts then
// cost more than the steps.
ORVIK_RC4_INLINE std::uint64_t eight(std::uint32_t* s, std::uint32_t* group, unsigned& j) {
    const bool little = littleEndian();
    auto at = [little](unsigned k) { return little ? 8 * k : 56 - 8 * k; };
    std::uint64_t ks = std::uint64_t{step(s, group, 0, j)} << at(0);
    ks |= std::uint64_t{step(s, group, 1, j)} << at(1);
    ks |= std::uint64_t{step(s, group, 2, j)} << at(2);
    ks |= std::uint64_t{step(s, group, 3, j)} << at(3);
    ks |= std::uint64_t{step(s, group, 4, j)} << at(4);
    ks |= std::uint64_t{step(s, group, 5, j)} << at(5);
    ks |= std::uint64_t{step(s, group, 6, j)} << at(6);
    ks |= std::uint64_t{step(s, group, 7, j)} << at(7);
    return ks;
}

ORVIK_RC4_INLINE void xorWord(unsigned char* p, std::uint64_t ks) {
    std::uint64_t d;
    std::memcpy(&d, p, 8);
    d ^= ks;
    std::memcpy(p, &d, 8);
}

#if ORVIK_RC4_X86_64

// One step of the x86-64 loop at i = x + K, with the table value at i already
// in TI; loads the next one (at K + 1, unless it is the group's last) into TN.
// The byte adds wrap j and ti + tj at 256 by themselves: the registers' upper
// bits stay zero (the values are below 256 and were loaded as 32-bit words),
// so each serves as an index as it is. The keystream byte goes into the low
// byte of ks, which turns by a byte per step.
// clang-format off
#define ORVIK_RC4_STEP(K, TI, TN, LOAD_NEXT)                                                    \
    "addb %b[" TI "], %b[j]\n\t"                      /* j += ti                            */ \
    "movl (%[s],%q[j],4), %k[tj]\n\t"                 /* tj = s[j]                          */ \
    "movl %k[" TI "], (%[s],%q[j],4)\n\t"             /* s[j] = ti                          */ \
    LOAD_NEXT("4*" #K "+4(%[s],%q[x],4), %k[" TN "]") /* next ti, after s[j] is written     */ \
    "rorq $8, %q[ks]\n\t"                                                                      \
    "movl %k[tj], 4*" #K "(%[s],%q[x],4)\n\t"         /* s[i] = tj                          */ \
    "addb %b[" TI "], %b[tj]\n\t"                     /* tj = (ti + tj) & 255               */ \
    "movb (%[s],%q[tj],4), %b[ks]\n\t"                /* next keystream byte                */
#define ORVIK_RC4_LOAD(operands) "movl " operands "\n\t"
#define ORVIK_RC4_NO_LOAD(operands)
// clang-format on

// The main loop in x86-64 assembly (the base instruction set only), eight
// bytes per round while at least eight are left; `i` must be a multiple of 8.
// Returns how many bytes it took.
std::size_t x86Blocks(std::uint32_t* s, unsigned& i, unsigned& j, unsigned char* data,
                      std::size_t len) {
    const std::size_t taken = len & ~std::size_t{7};
    if (taken == 0)
        return 0;
    unsigned char* p = data;
    unsigned char* const end = data + taken;
    // The working registers are fixed, so that the loop is the same code,
    // and runs at the same speed, whatever the compiler or the optimisation
    // level; all are free for a function to use (see docs/performance.md).
    register std::uint64_t x asm("rdx") = i;
    register std::uint64_t y asm("rdi") = j & 255;
    register std::uint64_t ti0 asm("r8");
    register std::uint64_t ti1 asm("r10");
    register std::uint64_t tj asm("r11");
    register std::uint64_t ks asm("r9");
    // clang-format off
    asm volatile(".p2align 5\n"
                 "1:\n\t"
                 "movl (%[s],%q[x],4), %k[ti0]\n\t"
                 ORVIK_RC4_STEP(0, "ti0", "ti1", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(1, "ti1", "ti0", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(2, "ti0", "ti1", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(3, "ti1", "ti0", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(4, "ti0", "ti1", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(5, "ti1", "ti0", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(6, "ti0", "ti1", ORVIK_RC4_LOAD)
                 ORVIK_RC4_STEP(7, "ti1", "ti0", ORVIK_RC4_NO_LOAD)
                 "rorq $8, %q[ks]\n\t" // the first byte back at the bottom
                 "xorq (%[p]), %q[ks]\n\t"
                 "movq %q[ks], (%[p])\n\t"
                 "addq $8, %[p]\n\t"
                 "addb $8, %b[x]\n\t" // i moves on to the next group, wrapping at 256
                 "cmpq %[end], %[p]\n\t"
                 "jb 1b\n\t"
                 : [p] "+r"(p), [x] "+r"(x), [j] "+r"(y), [ti0] "=&r"(ti0), [ti1] "=&r"(ti1),
                   [tj] "=&r"(tj), [ks] "=&r"(ks)
                 : [s] "r"(s), [end] "r"(end)
                 : "cc", "memory");
    // clang-format on
    i = static_cast<unsigned>(x);
    j = static_cast<unsigned>(y);
    return taken;
}

#undef ORVIK_RC4_STEP
#undef ORVIK_RC4_LOAD
#undef ORVIK_RC4_NO_LOAD

#endif

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void rc4ApplyPortable(unsigned char* data, std::size_t len, const unsigned char* key,
                      std::size_t keyLen) {
    std::uint32_t s[256];
    schedule(s, key, keyLen);
    unsigned i = 1;
    unsigned j = 0;
    std::size_t p = head(s, i, j, data, len, 16);
    // Sixteen bytes per round, i running over an aligned group of sixteen.
    for (; len - p >= 16; p += 16) {
        xorWord(data + p, eight(s, s + i, j));
        xorWord(data + p + 8, eight(s, s + i + 8, j));
        i = (i + 16) & 255;
    }
    bytes(s, i, j, data + p, len - p);
}

bool rc4HasMachineLoop() {
    return ORVIK_RC4_X86_64 != 0;
}

void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen) {
#if ORVIK_RC4_X86_64
    std::uint32_t s[256];
    schedule(s, key, keyLen);
    unsigned i = 1;
    unsigned j = 0;
    std::size_t p = head(s, i, j, data, len, 8);
    p += x86Blocks(s, i, j, data + p, len - p);
    bytes(s, i, j, data + p, len - p);
#else
    rc4ApplyPortable(data, len, key, keyLen);
#endif
}
