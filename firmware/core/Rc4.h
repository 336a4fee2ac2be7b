#pragma once

#include <cstddef>

// RC4 (ARCFOUR) as published: no IV, no keystream bytes dropped.
//
// Combines `data` in place with the keystream of `key`; the same call
// enciphers and deciphers. Only the first 256 key bytes count.
// Cannot fail; `keyLen` must not be 0.
//
// On x86-64 with GCC or Clang the main loop is written in assembly (the base
// instruction set, nothing the processor must be asked about); elsewhere it
// is rc4ApplyPortable's.
void rc4Apply(unsigned char* data, std::size_t len, const unsigned char* key, std::size_t keyLen);

// The same cipher in portable C++ only, byte for byte equal to rc4Apply; what
// rc4Apply runs where it has no loop of its own for the machine. For the tests
// and the benchmark, which compare the two.
void rc4ApplyPortable(unsigned char* data, std::size_t len, const unsigned char* key,
                      std::size_t keyLen);

// True when rc4Apply runs its own loop for this machine rather than rc4ApplyPortable.
bool rc4HasMachineLoop();
