#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// Start of Exclusive: the byte that opens every message of a firmware stream.
constexpr unsigned char kStartOfExclusive = 0xF0;
// End of Exclusive: the byte after which the stream is cut into messages.
constexpr unsigned char kEndOfExclusive = 0xF7;

// Time between two messages; also the delay before the first one.
constexpr int kSendIntervalMs = 800;
constexpr std::chrono::milliseconds kSendInterval{kSendIntervalMs};

// Index just past the message that starts at `pos`: past the next 0xF7, or
// `len` when none follows. Returns `pos` when `pos` >= `len` (no message left).
std::size_t messageEnd(const unsigned char* data, std::size_t pos, std::size_t len);

// Whole-number percentage of `done` out of `total`, computed without overflow;
// 100 when `total` is 0, since nothing is left to send.
unsigned progressPercent(std::uint32_t done, std::uint32_t total);

// The first thing that keeps a stream from being well formed: one or more
// messages, each 0xF0, then data bytes below 0x80, then 0xF7, with nothing
// before, between or after them.
struct StreamFault {
    enum Kind {
        None,
        Empty,               // no message at all
        OutsideMessage,      // a byte before, between or after the messages
        StatusInsideMessage, // a byte of 0x80 or more (0xF7 aside) inside a message
        Unterminated,        // the stream ends inside a message
    };
    Kind kind = None;
    std::size_t offset = 0; // of the offending byte; the stream's length for Empty and Unterminated
};

// Checks `len` bytes as a firmware stream. Cannot fail.
StreamFault checkStream(const unsigned char* data, std::size_t len);

// A sentence naming the fault, for people ("a status byte inside a message").
const char* describeFault(StreamFault::Kind kind);

// What sending a stream at a pace takes, cut after each 0xF7.
struct TransferPlan {
    std::size_t messages = 0;
    std::size_t largest = 0;               // bytes of the longest message
    std::chrono::milliseconds duration{0}; // the first message goes one interval after the start
};

// The plan of `len` bytes sent one message per `interval`. Cannot fail.
TransferPlan planTransfer(const unsigned char* data, std::size_t len,
                          std::chrono::milliseconds interval = kSendInterval);

// One message of a stream, numbered from 1.
struct MessageSize {
    std::size_t number = 0;
    std::size_t bytes = 0;
    std::size_t offset = 0; // of its first byte (its 0xF0 when well formed) in the stream
};

// No message is listed as long.
constexpr std::size_t kListNone = std::numeric_limits<std::size_t>::max();

// What one walk over a stream finds: checkStream's fault, planTransfer's
// plan, and the messages as the plan cuts them that are longer than a size.
struct StreamSurvey {
    StreamFault fault;
    TransferPlan plan;
    std::vector<MessageSize> longer;
};

// Checks and plans `len` bytes in one walk, listing the messages longer than
// `listOver` bytes. Cannot fail but for want of memory (std::bad_alloc).
StreamSurvey surveyStream(const unsigned char* data, std::size_t len,
                          std::size_t listOver = kListNone,
                          std::chrono::milliseconds interval = kSendInterval);
