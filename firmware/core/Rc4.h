#pragma once

#include <cstddef>
#include <cstdint>

// RC4 (ARCFOUR) as published: no IV, no keystream bytes dropped.
//
// Combines `data` in place with the keystream of `key`; the same call
// enciphers and deciphers. Only the first 256 key bytes count.
// Cannot fail; `keyLen` must not be 0.
void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen);

// The same cipher over a stream given in pieces: each apply() goes on with
// the keystream where the last one stopped, so pieces of any lengths give
// the bytes of one rc4Apply over the whole. Cannot fail; `keyLen` must not
// be 0.
class Rc4 {
public:
    Rc4(const unsigned char* key, std::size_t keyLen);
    void apply(unsigned char* data, std::size_t len);

private:
    unsigned char s_[256];
    unsigned i_ = 0;
    unsigned j_ = 0;
};
