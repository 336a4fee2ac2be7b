#pragma once

#include <cstddef>

// RC4 (ARCFOUR) as published: no IV, no keystream bytes dropped.
//
// Combines `data` in place with the keystream of `key`; the same call
// enciphers and deciphers. Only the first 256 key bytes count.
// Cannot fail; `keyLen` must not be 0.
void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen);
