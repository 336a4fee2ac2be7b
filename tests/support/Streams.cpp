/*
 * Builds synthetic SysEx streams and enciphered containers, and supplies the reference cutter and
 * cipher that results are compared with. makeContainer runs a copy of its plain bytes through
 * referenceRc4, so the caller's data stays as it was. sysexStream and cutStream mirror each other:
 * cutting a built stream gives back one message per body size. Nothing is kept between calls, so
 * equal arguments give equal bytes.
 */
#include "tests/support/Streams.h"

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------------------
// The format's facts, written out again here on purpose

namespace {

constexpr unsigned char kSysexStart = 0xF0;
constexpr unsigned char kSysexEnd = 0xF7;
// The container's plain header field, before the enciphered stream.
constexpr std::size_t kContainerHeaderSize = 64;

} // namespace

// ---------------------------------------------------------------------------
// Streams

Bytes sysexStream(const std::vector<std::size_t>& bodies) {
    Bytes s;
    for (std::size_t m = 0; m < bodies.size(); ++m) {
        s.push_back(kSysexStart);
        s.push_back(0x7D);
        // The mask keeps data below 0x80, so no body byte can pass for kSysexEnd; with i = 2 and m
        // = 1 the byte is 14 + 13 = 27.
        for (std::size_t i = 0; i < bodies[m]; ++i)
            s.push_back(static_cast<unsigned char>((i * 7 + m * 13) & 0x7F));
        s.push_back(kSysexEnd);
    }
    return s;
}

std::vector<Bytes> cutStream(const Bytes& stream) {
    std::vector<Bytes> out;
    Bytes message;
    for (const unsigned char b : stream) {
        message.push_back(b);
        if (b == kSysexEnd)
            out.push_back(std::exchange(message, Bytes()));
    }
    if (!message.empty())
        out.push_back(message);
    return out;
}

// ---------------------------------------------------------------------------
// Containers

void referenceRc4(unsigned char* data, std::size_t len, const unsigned char* key,
                  std::size_t keyLen) {
    unsigned char S[256];
    for (int n = 0; n < 256; ++n)
        S[n] = static_cast<unsigned char>(n);
    // The unsigned char indices wrap from 255 to 0, which keeps them inside S without a bounds
    // check.
    unsigned char j = 0;
    for (int n = 0; n < 256; ++n) {
        j = static_cast<unsigned char>(j + S[n] + key[static_cast<std::size_t>(n) % keyLen]);
        std::swap(S[n], S[j]);
    }
    unsigned char i = 0;
    j = 0;
    for (std::size_t p = 0; p < len; ++p) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + S[i]);
        std::swap(S[i], S[j]);
        data[p] ^= S[static_cast<unsigned char>(S[i] + S[j])];
    }
}

Bytes makeContainer(const std::string& header, const Bytes& plain, const std::string& key) {
    Bytes out(kContainerHeaderSize, 0);
    std::copy_n(header.begin(), std::min(header.size(), kContainerHeaderSize), out.begin());
    Bytes body = plain;
    // Only an empty plain part may come with an empty key: the key's length is a divisor in the
    // cipher's key set-up.
    if (!body.empty())
        referenceRc4(body.data(), body.size(), reinterpret_cast<const unsigned char*>(key.data()),
                     key.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
