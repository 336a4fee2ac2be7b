#pragma once
// Firmware streams and containers for the tests, made without the code under
// test, and the one message cutter the tests compare with.

#include <cstddef>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// SysEx messages with these body sizes; each message's bytes differ from
// the others', so that a swapped or repeated message shows.
Bytes sysexStream(const std::vector<std::size_t>& bodies);
// The messages of a stream, cut after each 0xF7 as the transfer cuts it.
std::vector<Bytes> cutStream(const Bytes& stream);
// A container: `header` in a zero-padded 64-byte field, then `plain` under
// RC4 with `key`.
Bytes makeContainer(const std::string& header, const Bytes& plain, const std::string& key);
