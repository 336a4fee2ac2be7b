#pragma once

#include <array>
#include <cstddef>
#include <string>

// Bytes of a SHA-256 digest.
constexpr std::size_t kSha256Size = 32;

// SHA-256 (FIPS 180-4) of `len` bytes. Cannot fail.
std::array<unsigned char, kSha256Size> sha256(const unsigned char* data, std::size_t len);

// The same digest as 64 lowercase hex digits, as sha256sum prints it. Cannot fail.
std::string sha256Hex(const unsigned char* data, std::size_t len);
