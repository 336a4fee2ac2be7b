#pragma once

#include <cstddef>

// The firmware key as the build stored it: each byte masked (see MaskKey.cmake).
extern const unsigned char kMaskedFirmwareKey[];
extern const unsigned long kMaskedFirmwareKeyLen;

// The firmware cipher: RC4 over `length` bytes in place, under `key` or, when
// `keyLength` is 0, under the firmware key the build was given. The same call
// enciphers and deciphers. Cannot fail.
void firmwareCipher(unsigned char* data, std::size_t length, const unsigned char* key,
                    std::size_t keyLength);
