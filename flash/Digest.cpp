#include "flash/Digest.h"

#include <openssl/evp.h>

// ---------------------------------------------------------------------------
// Implementation

bool sha256Digest(const unsigned char* data, std::size_t len, std::string& hex) {
    // Through EVP: OpenSSL 3 deprecates its SHA256 calls of old.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, len, digest, &size, EVP_sha256(), nullptr) != 1)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned int k = 0; k < size; ++k) {
        text += kDigits[digest[k] >> 4];
        text += kDigits[digest[k] & 15];
    }
    hex = text;
    return true;
}
