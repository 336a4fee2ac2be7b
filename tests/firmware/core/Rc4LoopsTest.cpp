// rc4Apply and the streaming Rc4 against RC4 written out as published, one
// byte at a time, over many lengths, starts, pieces and keys.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "firmware/core/Rc4.h"
#include "tests/support/Streams.h"

namespace {

// RC4 as published, one byte at a time: the tests' own.
constexpr auto published = referenceRc4;

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k)
        b[k] = static_cast<unsigned char>(k * 131 + seed * 17 + (k >> 8));
    return b;
}

Bytes run(void (*cipher)(unsigned char*, std::size_t, const unsigned char*, std::size_t),
          Bytes data, const Bytes& key) {
    cipher(data.data(), data.size(), key.data(), key.size());
    return data;
}

TEST(Rc4Loops, EveryLengthUpTo600) {
    const Bytes key = pattern(16, 1);
    for (std::size_t n = 0; n <= 600; ++n) {
        const Bytes plain = pattern(n, 2);
        ASSERT_EQ(run(rc4Apply, plain, key), run(published, plain, key)) << n << " bytes";
    }
}

TEST(Rc4Loops, EveryStartInAWord) {
    // The loops read and write eight bytes at a time wherever the buffer starts.
    const Bytes key = pattern(5, 3);
    const Bytes plain = pattern(1000, 4);
    for (std::size_t start = 0; start < 16; ++start) {
        Bytes got = plain;
        Bytes want = plain;
        rc4Apply(got.data() + start, 900, key.data(), key.size());
        published(want.data() + start, 900, key.data(), key.size());
        ASSERT_EQ(got, want) << "start " << start;
    }
}

TEST(Rc4Loops, PiecesOfAnyLengthsGoOnWithOneKeystream) {
    const Bytes key = pattern(16, 6);
    const Bytes plain = pattern(3000, 7);
    const Bytes want = run(published, plain, key);
    // Pieces that start and end inside and across the sixteen-byte rounds.
    const std::vector<std::vector<std::size_t>> splits = {
        {3000},       {1, 2999},          {7, 8, 9, 2976}, {0, 5, 0, 2995},
        {8, 8, 2984}, {15, 16, 17, 2952}, {16, 16, 2968},  {255, 256, 257, 2232}};
    for (const auto& pieces : splits) {
        Bytes got = plain;
        Rc4 cipher(key.data(), key.size());
        std::size_t at = 0;
        for (std::size_t n : pieces) {
            cipher.apply(got.data() + at, n);
            at += n;
        }
        ASSERT_EQ(at, plain.size());
        ASSERT_EQ(got, want) << "first piece " << pieces.front() << " of " << pieces.size();
    }
}

TEST(Rc4Loops, KeysOfEveryKind) {
    const Bytes plain = pattern(5000, 5);
    for (std::size_t keyLen : {1, 2, 5, 7, 16, 32, 255, 256, 257, 300}) {
        const Bytes key = pattern(keyLen, static_cast<unsigned>(keyLen));
        ASSERT_EQ(run(rc4Apply, plain, key), run(published, plain, key)) << keyLen << "-byte key";
    }
    // A key of one repeated byte leaves much of the table in place.
    for (unsigned value : {0u, 255u}) {
        const Bytes key(16, static_cast<unsigned char>(value));
        ASSERT_EQ(run(rc4Apply, plain, key), run(published, plain, key)) << value;
    }
}

TEST(Rc4Loops, ALongBuffer) {
    // Many turns of i round the table, so that every group start is met.
    const Bytes key = pattern(16, 6);
    const Bytes plain = pattern((std::size_t{1} << 20) + 3, 7);
    EXPECT_EQ(run(rc4Apply, plain, key), run(published, plain, key));
}

TEST(Rc4Loops, Rfc6229Key40BitOffset0) {
    const Bytes key = {1, 2, 3, 4, 5};
    const Bytes want = {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52,
                        0x4a, 0x0a, 0x11, 0x18, 0xa8, 0x69, 0x82, 0x94, 0x4f, 0x18, 0xfc,
                        0x82, 0xd5, 0x89, 0xc4, 0x03, 0xa4, 0x7a, 0x0d, 0x09, 0x19};
    EXPECT_EQ(run(rc4Apply, Bytes(32, 0), key), want);
}

} // namespace
