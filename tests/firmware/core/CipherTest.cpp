// The firmware cipher, without a window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/core/FirmwareKey.h"
#include "tests/support/TestKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex) {
    Bytes out;
    // Takes two digits at a time: "b239" gives 0xb2, 0x39. The bound i + 1 leaves out an odd last
    // digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the cipher over `data` with an explicit key (or the firmware key when `key` is empty).
Bytes crypt(Bytes data, const std::string& key) {
    // Works on its own copy, so callers can compare the result with their plain bytes. The key's
    // length comes from size(), so zero bytes inside it count.
    firmwareCipher(data.data(), data.size(), reinterpret_cast<const unsigned char*>(key.data()),
                   key.size());
    return data;
}

struct Vector {
    const char* name;
    std::string key;
    Bytes plain;
    std::string cipherHex;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const Vector& c, std::ostream* os) {
    *os << c.name;
}

class Rc4Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Rc4Vectors, MatchesPublishedOutput) {
    const Vector& v = GetParam();
    // Vectors compare by length too, so cipherHex needs two digits for each plain byte: 64 for 32
    // zero bytes.
    EXPECT_EQ(crypt(v.plain, v.key), fromHex(v.cipherHex));
}

std::string keyOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Bytes text(const char* s) {
    // Leaves out the closing zero: "Plaintext" is 9 bytes, matching 18 hex digits.
    return Bytes(s, s + std::char_traits<char>::length(s));
}

INSTANTIATE_TEST_SUITE_P(
    Published, Rc4Vectors,
    ::testing::Values(
        // RFC 6229, offsets 0 and 16: the keystream itself, over zero bytes.
        Vector{"Rfc6229Key40Bit", keyOf({1, 2, 3, 4, 5}), Bytes(32, 0),
               "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        Vector{"Rfc6229Key128Bit", keyOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
               Bytes(32, 0), "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
        Vector{"KeyPlaintext", "Key", text("Plaintext"), "bbf316e8d940af0ad3"},
        Vector{"SecretAttackAtDawn", "Secret", text("Attack at dawn"),
               "45a01f645fc35b383552544b9bf5"}),
    [](const ::testing::TestParamInfo<Vector>& info) { return info.param.name; });

Bytes sample(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

TEST(Crypt, KeyLengthZeroIsTheFirmwareKey) {
    const Bytes plain = sample(300);
    const Bytes withSetting = crypt(plain, "");
    EXPECT_EQ(withSetting, crypt(plain, testFirmwareKey()));
    // Without this, a cipher that left its data alone would pass the comparison above.
    EXPECT_NE(withSetting, plain);
}

TEST(Crypt, OnlyTheFirst256KeyBytesCount) {
    std::string longKey(300, 'a');
    // A varied key, so that bytes taken from a wrong place in it would differ.
    for (std::size_t i = 0; i < longKey.size(); ++i)
        longKey[i] = static_cast<char>('a' + i % 26);
    const Bytes plain = sample(64);
    EXPECT_EQ(crypt(plain, longKey), crypt(plain, longKey.substr(0, 256)));
    // A key that differs only after byte 256 makes no difference either.
    std::string other = longKey;
    // Index 280 holds 'u' (280 % 26 is 20), so this is a real change, beyond the last byte that
    // counts, 255.
    other[280] = 'Z';
    EXPECT_EQ(crypt(plain, longKey), crypt(plain, other));
}

TEST(Crypt, TwoHalvesAreNotOneWhole) {
    const Bytes plain = sample(100);
    const Bytes whole = crypt(plain, "");
    Bytes first(plain.begin(), plain.begin() + 50);
    Bytes second(plain.begin() + 50, plain.end());
    first = crypt(first, "");
    // Each call starts the keystream afresh, so byte 50 of the data meets keystream byte 0 here
    // but byte 50 in the whole run. Data must therefore go through in one call.
    second = crypt(second, "");
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
    EXPECT_FALSE(std::equal(second.begin(), second.end(), whole.begin() + 50));
    // The second call combined its half with the start of the keystream again.
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(second[i] ^ plain[50 + i], whole[i] ^ plain[i]) << "byte " << i;
}

TEST(Crypt, TwiceRestoresAndEmptyChangesNothing) {
    const Bytes plain = sample(1000);
    // Combining with the same keystream twice cancels out, so one function both encrypts and
    // decrypts.
    EXPECT_EQ(crypt(crypt(plain, ""), ""), plain);
    EXPECT_EQ(crypt(crypt(plain, "Key"), "Key"), plain);

    unsigned char guard = 0x5A;
    // Length 0 with a null key: the byte at the pointer must stay as it is, which shows that
    // nothing is written.
    firmwareCipher(&guard, 0, nullptr, 0);
    EXPECT_EQ(guard, 0x5A);
}

} // namespace
