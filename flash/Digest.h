#pragma once
// The SHA-256 that `info` prints: from OpenSSL's libcrypto (Digest.cpp), or
// from Windows' BCrypt (DigestWindows.cpp).

#include <cstddef>
#include <string>

// Puts the SHA-256 of `len` bytes at `data` in `hex` as 64 lowercase hex
// digits, as sha256sum prints them. Returns false, leaving `hex` untouched,
// when the library fails (no memory, or no SHA-256 in its providers).
bool sha256Digest(const unsigned char* data, std::size_t len, std::string& hex);
