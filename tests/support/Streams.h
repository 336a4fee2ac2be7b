#pragma once
// Firmware streams and containers for the tests, and the one message cutter
// and RC4 the tests compare with. Made without the code under test: nothing
// here includes or links the program's cipher, cutter or constants, so a fault
// there cannot move the expected side too.

#include <cstddef>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// SysEx messages with these body sizes; each message's bytes differ from
// the others', so that a swapped or repeated message shows.
Bytes sysexStream(const std::vector<std::size_t>& bodies);
// The messages of a stream, cut after each 0xF7 as the transfer cuts it; the
// bytes after the last 0xF7, if any, are one last message. Cannot fail.
std::vector<Bytes> cutStream(const Bytes& stream);
// A container: `header` in a zero-padded 64-byte field (cut at 64 bytes),
// then `plain` under RC4 with `key`. Cannot fail.
Bytes makeContainer(const std::string& header, const Bytes& plain, const std::string& key);
// RC4 as published, one byte at a time: combines `data` in place with the
// keystream of `key`. Cannot fail; `keyLen` must not be 0.
void referenceRc4(unsigned char* data, std::size_t len, const unsigned char* key,
                  std::size_t keyLen);
