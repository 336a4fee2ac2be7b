// The firmware cipher with the firmware key.

#include "app/main.h"

#include <string>

#include "firmware/FirmwareKey.h"
#include "firmware/Rc4.h"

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

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void MainWindow::Crypt(char* buffer, unsigned long length, char* key, unsigned long keyLength) {
    static const std::string OurUnSecuredKey = unmaskFirmwareKey();
    static const unsigned long OurKeyLen = OurUnSecuredKey.size();

    const char* useKey = key;
    if (keyLength == 0) {
        useKey = OurUnSecuredKey.data();
        keyLength = OurKeyLen;
    }
    rc4Apply(reinterpret_cast<unsigned char*>(buffer), length,
             reinterpret_cast<const unsigned char*>(useKey), keyLength);
}
