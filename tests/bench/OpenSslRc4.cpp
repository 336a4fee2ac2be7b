/*
 * Encrypts buffers in place with RC4 through OpenSSL's EVP interface: the constructor sets up the
 * providers, cipher and context once, and each apply call only rekeys that context.
 */
#include "tests/bench/OpenSslRc4.h"

#include <algorithm>
#include <stdexcept>

OpenSslRc4::OpenSslRc4() {
    // RC4 lives in the legacy provider; loading a provider explicitly stops the
    // default one from loading by itself, so both are asked for.
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    if (!legacy_ || !default_) {
        // A constructor that throws never gets its destructor run, so whatever did load is
        // released here.
        release();
        throw std::runtime_error("OpenSSL: cannot load the legacy and default providers");
    }
    cipher_ = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
    if (!cipher_ || !ctx_ || !EVP_EncryptInit_ex2(ctx_, cipher_, nullptr, nullptr, nullptr)) {
        release();
        throw std::runtime_error("OpenSSL: no RC4 cipher");
    }
}

OpenSslRc4::~OpenSslRc4() {
    release();
}

// Frees the context and cipher before unloading the providers that back them; nulling the pointers
// makes a repeated call harmless.
void OpenSslRc4::release() {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    EVP_CIPHER_free(cipher_);
    cipher_ = nullptr;
    if (default_)
        OSSL_PROVIDER_unload(default_);
    if (legacy_)
        OSSL_PROVIDER_unload(legacy_);
    default_ = legacy_ = nullptr;
}

void OpenSslRc4::apply(unsigned char* data, std::size_t len, const unsigned char* key,
                       std::size_t keyLen) {
    // The length must be set before the key, since the init reads that many key bytes; its null
    // cipher keeps the constructor's RC4.
    if (!EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(keyLen)) ||
        !EVP_EncryptInit_ex2(ctx_, nullptr, key, nullptr, nullptr))
        throw std::runtime_error("OpenSSL: cannot key RC4");
    // EVP_EncryptUpdate takes an int count.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    // The keystream carries on across chunks: 2.5 GiB goes as 1, 1 and 0.5 GiB.
    for (std::size_t p = 0; p < len;) {
        const std::size_t n = std::min(len - p, kChunk);
        int out = 0;
        if (!EVP_EncryptUpdate(ctx_, data + p, &out, data + p, static_cast<int>(n)))
            throw std::runtime_error("OpenSSL: RC4 failed");
        p += n;
    }
}
