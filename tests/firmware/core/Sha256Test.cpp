// The two ways of the one SHA-256: FIPS 180-4's examples through each, a
// digest over every length that crosses one or two block ends, and the two
// ways held against each other on large inputs. On a processor without the
// SHA extensions their cases are skipped, saying so.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "firmware/core/Sha256.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers

// `n` bytes of a pattern that repeats only every 256.
std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

std::string hex(const std::array<unsigned char, kSha256Size>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0f];
    }
    return text;
}

std::string digestOf(Sha256Way way, const std::string& message) {
    return hex(
        sha256By(way, reinterpret_cast<const unsigned char*>(message.data()), message.size()));
}

class Sha256Ways : public ::testing::TestWithParam<Sha256Way> {
protected:
    void SetUp() override {
        if (!sha256Can(GetParam()))
            GTEST_SKIP() << "this processor has no SHA extensions: only the portable loop runs";
    }
};

std::string wayName(const ::testing::TestParamInfo<Sha256Way>& info) {
    return info.param == Sha256Way::Portable ? "Portable" : "ShaExtensions";
}

} // namespace

// ---------------------------------------------------------------------------
// Tests

TEST_P(Sha256Ways, GiveTheFipsExamples) {
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
         "rlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digestOf(GetParam(), c.message), c.digest) << c.message.size() << " bytes";
}

// The digests of the pattern's first 0 to 130 bytes, one after the other,
// digested again; the figure was computed with coreutils' sha256sum.
TEST_P(Sha256Ways, AgreeWithSha256sumOnEveryLengthTo130) {
    const std::vector<unsigned char> bytes = pattern(130);
    std::vector<unsigned char> digests;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto d = sha256By(GetParam(), bytes.data(), n);
        digests.insert(digests.end(), d.begin(), d.end());
    }
    EXPECT_EQ(hex(sha256By(GetParam(), digests.data(), digests.size())),
              "c6e4e8706aad569e79b1296ad67e984c018330dca4cd1bc520b46a1d8c1abb05");
}

TEST_P(Sha256Ways, AgreeWithThePortableLoop) {
    const std::vector<unsigned char> large = pattern((1u << 20) + 127);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 130; ++n)
        lengths.push_back(n);
    for (std::size_t n : {4096u, 65535u, 65536u, 65600u, 1u << 20, (1u << 20) + 127})
        lengths.push_back(n);
    for (std::size_t n : lengths)
        EXPECT_EQ(hex(sha256By(GetParam(), large.data(), n)),
                  hex(sha256By(Sha256Way::Portable, large.data(), n)))
            << n << " bytes";
}

// sha256, as every caller has it, is the fast way where it can run.
TEST(Sha256, IsTheSameDigestAsEachWay) {
    const std::vector<unsigned char> bytes = pattern(1000);
    for (Sha256Way way : {Sha256Way::Portable, Sha256Way::ShaExtensions})
        EXPECT_EQ(hex(sha256(bytes.data(), bytes.size())), hex(sha256By(way, bytes.data(), 1000)));
}

INSTANTIATE_TEST_SUITE_P(Ways, Sha256Ways,
                         ::testing::Values(Sha256Way::Portable, Sha256Way::ShaExtensions), wayName);
