/*
 * RC4 in place: the key shuffles S, then the keystream is XORed in, so a second call with the same
 * key restores the data.
 */
#include "firmware/Rc4.h"

#include <utility>

void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen) {
    unsigned char S[256];
    unsigned char K[256];
    for (int n = 0; n < 256; ++n) {
        S[n] = static_cast<unsigned char>(n);
        // A short key repeats: with keyLen 5, K[7] is key[2]. keyLen must not be 0.
        K[n] = key[static_cast<std::size_t>(n) % keyLen];
    }

    unsigned char j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<unsigned char>(j + S[i] + K[i]);
        std::swap(S[i], S[j]);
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
