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
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            handle_ = nullptr;
    }
    ~Provider() {
        if (handle_)
            BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Hashes `len` bytes at `data` into `digest`, in pieces a ULONG can count.
bool hash(BCRYPT_ALG_HANDLE algorithm, const unsigned char* data, std::size_t len,
          unsigned char (&digest)[kDigestSize]) {
    BCRYPT_HASH_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &handle, nullptr, 0, nullptr, 0, 0)))
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < len;) {
        const ULONG piece = static_cast<ULONG>(len - done < ULONG_MAX ? len - done : ULONG_MAX);
        ok = BCRYPT_SUCCESS(BCryptHashData(handle, const_cast<PUCHAR>(data + done), piece, 0));
        done += piece;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(handle, digest, kDigestSize, 0));
    BCryptDestroyHash(handle);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool sha256Digest(const unsigned char* data, std::size_t len, std::string& hex) {
    const Provider provider;
    unsigned char digest[kDigestSize];
    if (!provider.get() || !hash(provider.get(), data, len, digest))
        return false;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kDigestSize);
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    hex = text;
    return true;
}
