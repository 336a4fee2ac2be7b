#pragma once
// The SHA-256 that `info` prints: from OpenSSL's libcrypto (Digest.cpp), or
// from Windows' BCrypt (DigestWindows.cpp).

#include <cstddef>
#include <memory>
#include <string>

// Puts the SHA-256 of `len` bytes at `data` in `hex` as 64 lowercase hex
// digits, as sha256sum prints them. Returns false, leaving `hex` untouched,
// when the library fails (no memory, or no SHA-256 in its providers).
bool sha256Digest(const unsigned char* data, std::size_t len, std::string& hex);

// The same digest over bytes given in pieces, in order.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // Adds `len` bytes at `data`. Returns false once the library has failed.
    bool update(const unsigned char* data, std::size_t len);
    // Puts the digest of every byte given in `hex`, as sha256Digest does.
    // Returns false, leaving `hex` untouched, when the library failed at any
    // step. Call it once.
    bool finish(std::string& hex);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
