#pragma once

#include <array>
#include <cstddef>
#include <string>

// Bytes of a SHA-256 digest.
constexpr std::size_t kSha256Size = 32;

// SHA-256 (FIPS 180-4) of `len` bytes, through the processor's SHA extensions
// when it has them. Cannot fail.
std::array<unsigned char, kSha256Size> sha256(const unsigned char* data, std::size_t len);

// The same digest as 64 lowercase hex digits, as sha256sum prints it. Cannot fail.
std::string sha256Hex(const unsigned char* data, std::size_t len);

// The two ways the digest is computed: the portable loop, and on x86-64 the
// processor's SHA extensions, which sha256 takes where it can.
enum class Sha256Way { Portable, ShaExtensions };

// Whether this build on this processor can compute the digest `way`: always
// Portable. Cannot fail.
bool sha256Can(Sha256Way way);

// sha256 computed `way`, so that tests can hold the two against each other.
// A way sha256Can refuses computes it the portable way. Cannot fail.
std::array<unsigned char, kSha256Size> sha256By(Sha256Way way, const unsigned char* data,
                                                std::size_t len);
