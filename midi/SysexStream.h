#pragma once

#include <cstddef>
#include <cstdint>

// End of Exclusive: the byte after which the stream is cut into messages.
constexpr unsigned char kEndOfExclusive = 0xF7;

// Time between two messages; also the delay before the first one.
constexpr int kSendIntervalMs = 800;

// Index just past the message that starts at `pos`: past the next 0xF7, or
// `len` when none follows. Returns `pos` when `pos` >= `len` (no message left).
std::size_t messageEnd(const unsigned char* data, std::size_t pos, std::size_t len);

// Whole-number percentage of `done` out of `total`, computed without overflow;
// 100 when `total` is 0, since nothing is left to send.
unsigned progressPercent(std::uint32_t done, std::uint32_t total);
