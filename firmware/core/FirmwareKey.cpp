// The firmware cipher with the firmware key, for the window and the tools.

#include "firmware/core/FirmwareKey.h"

#include <string>

#include "firmware/core/Rc4.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Undoes the mask that MaskKey.cmake applied.
std::string unmaskFirmwareKey() {
    std::string key(kMaskedFirmwareKeyLen, '\0');
    unsigned mask = 90;
    for (unsigned long i = 0; i < kMaskedFirmwareKeyLen; ++i) {
        key[i] = static_cast<char>(kMaskedFirmwareKey[i] ^ mask);
        mask = (mask * 37 + 11) % 256;
    }
    return key;
}

// RC4 under `key`, or under the firmware key when `keyLength` is 0.
Rc4 firmwareRc4(const unsigned char* key, std::size_t keyLength) {
    // Unmasked once, at the first call, and kept for the run.
    static const std::string OurUnSecuredKey = unmaskFirmwareKey();
    static const std::size_t OurKeyLen = OurUnSecuredKey.size();

    if (keyLength == 0) {
        key = reinterpret_cast<const unsigned char*>(OurUnSecuredKey.data());
        keyLength = OurKeyLen;
    }
    return Rc4(key, keyLength);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void firmwareCipher(unsigned char* data, std::size_t length, const unsigned char* key,
                    std::size_t keyLength) {
    firmwareRc4(key, keyLength).apply(data, length);
}

FirmwareCipherStream::FirmwareCipherStream(const unsigned char* key, std::size_t keyLength)
    : rc4_(firmwareRc4(key, keyLength)) {}
