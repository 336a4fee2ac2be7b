#include "firmware/core/Rc4.h"

// The textbook loops: a firmware file is kilobytes to a few MiB, deciphered
// once per load in milliseconds, against a transfer of minutes.

// ---------------------------------------------------------------------------
// Implementation

Rc4::Rc4(const unsigned char* key, std::size_t keyLen) {
    // The key schedule (KSA), the key repeated over the table.
    for (unsigned n = 0; n < 256; ++n)
        s_[n] = static_cast<unsigned char>(n);
    unsigned j = 0;
    for (unsigned n = 0; n < 256; ++n) {
        j = (j + s_[n] + key[n % keyLen]) & 255;
        const unsigned char t = s_[n];
        s_[n] = s_[j];
        s_[j] = t;
    }
}

void Rc4::apply(unsigned char* data, std::size_t len) {
    // The keystream (PRGA), each byte combined with the data as it comes.
    for (std::size_t p = 0; p < len; ++p) {
        i_ = (i_ + 1) & 255;
        j_ = (j_ + s_[i_]) & 255;
        const unsigned char t = s_[i_];
        s_[i_] = s_[j_];
        s_[j_] = t;
        data[p] ^= s_[(s_[i_] + s_[j_]) & 255];
    }
}

void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen) {
    Rc4(key, keyLen).apply(data, len);
}
