/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and gives them as lowercase hex.
 * sha256Digest hashes a whole buffer in one call, while Sha256Stream keeps an EVP context across
 * update() calls until finish() closes it. The stream's ok flag starts as the result of the setup;
 * once false, it stops further hashing calls and keeps hex unwritten.
 */
#include "flash/Digest.h"

#include <openssl/evp.h>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// `size` digest bytes as lowercase hex digits.
std::string hexOf(const unsigned char* digest, unsigned int size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned int k = 0; k < size; ++k) {
        // High half first: 0xA7 gives "a7".
        text += kDigits[digest[k] >> 4];
        text += kDigits[digest[k] & 15];
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool sha256Digest(const unsigned char* data, std::size_t len, std::string& hex) {
    // Through EVP: OpenSSL 3 deprecates its SHA256 calls of old.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, len, digest, &size, EVP_sha256(), nullptr) != 1)
        return false;
    hex = hexOf(digest, size);
    return true;
}

struct Sha256Stream::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Members initialise in declaration order, so md must stay declared above ok, which tests and
    // uses it.
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}

Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::update(const unsigned char* data, std::size_t len) {
    Context& c = *context_;
    c.ok = c.ok && EVP_DigestUpdate(c.md, data, len) == 1;
    return c.ok;
}

bool Sha256Stream::finish(std::string& hex) {
    Context& c = *context_;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    c.ok = c.ok && EVP_DigestFinal_ex(c.md, digest, &size) == 1;
    if (c.ok)
        hex = hexOf(digest, size);
    return c.ok;
}
