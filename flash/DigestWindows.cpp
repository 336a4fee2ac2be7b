// The SHA-256 that `info` prints, from Windows' own BCrypt (bcrypt.dll).

#include "flash/Digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The size of a SHA-256 digest.
constexpr ULONG kDigestSize = 32;

// Closes an algorithm provider however the digest ends.
class Provider {
public:
    Provider() {
        // A failed open leaves the handle null, which the destructor and Context both test for.
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            handle_ = nullptr;
    }
    ~Provider() {
        if (handle_)
            BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // A copy would close the same handle a second time.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Adds `len` bytes at `data` to `handle`, in pieces a ULONG can count.
bool hashData(BCRYPT_HASH_HANDLE handle, const unsigned char* data, std::size_t len) {
    for (std::size_t done = 0; done < len;) {
        // ULONG is 32 bits on Windows, so a longer buffer takes several rounds: 5368709120 bytes
        // go as 4294967295 and then 1073741825.
        const ULONG piece = static_cast<ULONG>(len - done < ULONG_MAX ? len - done : ULONG_MAX);
        // BCryptHashData takes a non-const pointer although it only reads the input, hence the
        // cast.
        if (!BCRYPT_SUCCESS(BCryptHashData(handle, const_cast<PUCHAR>(data + done), piece, 0)))
            return false;
        done += piece;
    }
    return true;
}

// The digest as lowercase hex digits.
std::string hexOf(const unsigned char (&digest)[kDigestSize]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kDigestSize);
    for (const unsigned char byte : digest) {
        // Each byte gives two digits, a leading zero included: 0x0F becomes "0f".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool sha256Digest(const unsigned char* data, std::size_t len, std::string& hex) {
    Sha256Stream digest;
    // A failed update skips finish, so hex keeps its old value.
    return digest.update(data, len) && digest.finish(hex);
}

struct Sha256Stream::Context {
    // Declared first so that it is open before the hash is created from it, and closed after the
    // destructor's body has destroyed that hash.
    Provider provider;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With no provider the create call is skipped and hash stays null, so the destructor has
    // nothing to destroy.
    bool ok = provider.get() &&
              BCRYPT_SUCCESS(BCryptCreateHash(provider.get(), &hash, nullptr, 0, nullptr, 0, 0));
    ~Context() {
        if (hash)
            BCryptDestroyHash(hash);
    }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}

Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::update(const unsigned char* data, std::size_t len) {
    Context& c = *context_;
    // One failure sticks: later calls skip the library and return false, and finish() then fails
    // too.
    c.ok = c.ok && hashData(c.hash, data, len);
    return c.ok;
}

bool Sha256Stream::finish(std::string& hex) {
    Context& c = *context_;
    unsigned char digest[kDigestSize];
    c.ok = c.ok && BCRYPT_SUCCESS(BCryptFinishHash(c.hash, digest, kDigestSize, 0));
    if (c.ok)
        hex = hexOf(digest);
    return c.ok;
}
