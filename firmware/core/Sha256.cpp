// SHA-256, so that a firmware file's plain stream can be named by its digest
// without a cryptography library for one function. The blocks go through the
// processor's SHA extensions where an x86-64 processor has them (`info` of a
// large file then takes about what `openssl dgst` takes), else through the
// portable loop of FIPS 180-4; padding and output are the same code for both.

#include "firmware/core/Sha256.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVIK_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t kBlock = 64;

std::uint32_t rotr(std::uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

// Mixes one 64-byte block into the hash state.
void compress(std::uint32_t (&h)[8], const unsigned char* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = k + s1 + ch + kRound[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + maj;
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

// Mixes `count` blocks into the hash state.
using CompressBlocks = void (*)(std::uint32_t (&h)[8], const unsigned char* blocks,
                                std::size_t count);

void compressPortable(std::uint32_t (&h)[8], const unsigned char* blocks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        compress(h, blocks + i * kBlock);
}

#ifdef ORVIK_SHA_EXTENSIONS

// Whether the processor has the SHA extensions and the SSSE3 and SSE4.1
// shuffles the fast path needs around them.
bool hasShaExtensions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

// The same as compressPortable, four rounds to an instruction pair. The
// instructions keep the state as ABEF and CDGH, hence the shuffles in and out.
__attribute__((target("sha,ssse3,sse4.1"))) void
compressShaExtensions(std::uint32_t (&h)[8], const unsigned char* blocks, std::size_t count) {
    // Each 32-bit word of a block is big-endian.
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i dcba =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
    for (std::size_t n = 0; n < count; ++n) {
        const unsigned char* block = blocks + n * kBlock;
        // The message schedule, four words to an element.
        __m128i w[16];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), bigEndian);
        for (int i = 4; i < 16; ++i)
            w[i] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w[i - 4], w[i - 3]),
                                                      _mm_alignr_epi8(w[i - 1], w[i - 2], 4)),
                                        w[i - 1]);
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        for (int i = 0; i < 16; ++i) {
            const __m128i wk = _mm_add_epi32(
                w[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

// Whether this build can take the SHA extensions and this processor has
// them; the processor is asked once.
bool shaExtensionsHere() {
#ifdef ORVIK_SHA_EXTENSIONS
    static const bool here = hasShaExtensions();
    return here;
#else
    return false;
#endif
}

// The blocks computed `way`, or the portable way where `way` cannot run.
CompressBlocks compressBy(Sha256Way way) {
#ifdef ORVIK_SHA_EXTENSIONS
    if (way == Sha256Way::ShaExtensions && shaExtensionsHere())
        return compressShaExtensions;
#endif
    return compressPortable;
}

// The digest of `len` bytes, their blocks mixed by `compressBlocks`.
std::array<unsigned char, kSha256Size> digest(CompressBlocks compressBlocks,
                                              const unsigned char* data, std::size_t len) {
    std::uint32_t h[8];
    std::memcpy(h, kInitial, sizeof h);
    const std::size_t whole = len / kBlock;
    if (whole > 0)
        compressBlocks(h, data, whole);
    const std::size_t pos = whole * kBlock;

    // The rest, 0x80, zeros, and the length in bits: one block or two.
    unsigned char tail[2 * kBlock] = {};
    const std::size_t rest = len - pos;
    if (rest > 0)
        std::memcpy(tail, data + pos, rest);
    tail[rest] = 0x80;
    const std::size_t tailLen = rest + 1 + 8 <= kBlock ? kBlock : 2 * kBlock;
    const std::uint64_t bits = static_cast<std::uint64_t>(len) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLen - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compressBlocks(h, tail, tailLen / kBlock);

    std::array<unsigned char, kSha256Size> out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool sha256Can(Sha256Way way) {
    return way == Sha256Way::Portable || shaExtensionsHere();
}

std::array<unsigned char, kSha256Size> sha256By(Sha256Way way, const unsigned char* data,
                                                std::size_t len) {
    return digest(compressBy(way), data, len);
}

std::array<unsigned char, kSha256Size> sha256(const unsigned char* data, std::size_t len) {
    static const CompressBlocks fastest = compressBy(Sha256Way::ShaExtensions);
    return digest(fastest, data, len);
}

std::string sha256Hex(const unsigned char* data, std::size_t len) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * kSha256Size);
    for (unsigned char b : sha256(data, len)) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    return hex;
}
