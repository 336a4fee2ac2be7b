#pragma once

#include <cstddef>

#include "firmware/core/Rc4.h"

// The firmware key as the build stored it: each byte masked (see MaskKey.cmake).
extern const unsigned char kMaskedFirmwareKey[];
extern const unsigned long kMaskedFirmwareKeyLen;

// The firmware cipher: RC4 over `length` bytes in place, under `key` or, when
// `keyLength` is 0, under the firmware key the build was given. The same call
// enciphers and deciphers. Cannot fail.
void firmwareCipher(unsigned char* data, std::size_t length, const unsigned char* key,
                    std::size_t keyLength);

// The same cipher over a payload given in pieces, in order: each apply()
// goes on where the last one stopped. Cannot fail.
class FirmwareCipherStream {
public:
    FirmwareCipherStream(const unsigned char* key, std::size_t keyLength);
    void apply(unsigned char* data, std::size_t length) { rc4_.apply(data, length); }

private:
    Rc4 rc4_;
};
