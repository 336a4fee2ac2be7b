#pragma once
// OpenSSL's RC4, the reference the cipher and load benchmarks compare with.

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstddef>

// OpenSSL 3's RC4 (from its legacy provider) with one context kept for the run.
// Throws std::runtime_error when the provider or the cipher is missing.
class OpenSslRc4 {
public:
    OpenSslRc4();
    ~OpenSslRc4();
    OpenSslRc4(const OpenSslRc4&) = delete;
    OpenSslRc4& operator=(const OpenSslRc4&) = delete;

    // Keys the cipher afresh with `key` and combines `data` in place, as
    // rc4Apply does. Throws std::runtime_error when OpenSSL fails.
    void apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen);

private:
    void release();

    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
    EVP_CIPHER_CTX* ctx_ = nullptr;
};
