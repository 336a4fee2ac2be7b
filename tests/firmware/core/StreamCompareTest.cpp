// Comparing a stream with a capture: identical, a byte that differs, a
// capture cut short or with more after the stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/core/StreamCompare.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Three messages: bytes 0-4, 5-11, 12-15.
const Bytes kStream{0xF0, 0x01, 0x02, 0x03, 0xF7,             //
                    0xF0, 0x11, 0x12, 0x13, 0x14, 0x15, 0xF7, //
                    0xF0, 0x21, 0x22, 0xF7};

// Takes the stream by value, so kStream itself stays unchanged for the next row. The index must
// lie inside it, since operator[] does not check.
Bytes replaced(Bytes b, std::size_t at, unsigned char byte) {
    b[at] = byte;
    return b;
}

Bytes firstBytes(std::size_t n) {
    return Bytes(kStream.begin(), kStream.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes plus(Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

struct Case {
    const char* what;
    Bytes capture;
    StreamComparison want;
};

// Message numbers count from 1 and places inside a message from 0: offset 8 lies in message 2,
// which starts at byte 5, so its place is 3. The byte and message counts keep their defaults.
StreamComparison differs(std::size_t offset, std::size_t message, std::size_t inMessage,
                         unsigned char expected, unsigned char captured) {
    StreamComparison c;
    c.kind = StreamComparison::Differs;
    c.offset = offset;
    c.message = message;
    c.messageOffset = inMessage;
    c.expected = expected;
    c.captured = captured;
    return c;
}

// The offset is where the capture ends. A message cut part way counts among the missing ones: a
// cut at 8 lacks 16 - 8 = 8 bytes and 2 messages, a cut at 12 lacks 4 bytes and 1 message.
StreamComparison missing(std::size_t offset, std::size_t message, std::size_t inMessage,
                         std::size_t bytes, std::size_t messages) {
    StreamComparison c;
    c.kind = StreamComparison::Missing;
    c.offset = offset;
    c.message = message;
    c.messageOffset = inMessage;
    c.bytes = bytes;
    c.messages = messages;
    return c;
}

// The surplus starts where the stream ends, in none of its messages, so message and messageOffset
// keep their defaults.
StreamComparison extra(std::size_t bytes, std::size_t messages) {
    StreamComparison c;
    c.kind = StreamComparison::Extra;
    c.offset = kStream.size();
    c.bytes = bytes;
    c.messages = messages;
    return c;
}

} // namespace

TEST(StreamCompare, Table) {
    // Dropping byte 6 also leaves the capture one byte short, yet that row wants the first
    // mismatch, 0x12 where 0x11 belongs, and not a missing tail.
    const Case cases[] = {
        {"identical", kStream, StreamComparison{}},
        {"first byte", replaced(kStream, 0, 0xF1), differs(0, 1, 0, 0xF0, 0xF1)},
        {"inside the second", replaced(kStream, 8, 0x7F), differs(8, 2, 3, 0x13, 0x7F)},
        {"last end byte", replaced(kStream, 15, 0x00), differs(15, 3, 3, 0xF7, 0x00)},
        {"a byte dropped", plus(firstBytes(6), Bytes(kStream.begin() + 7, kStream.end())),
         differs(6, 2, 1, 0x11, 0x12)},
        {"cut inside the second", firstBytes(8), missing(8, 2, 3, 8, 2)},
        {"cut between two", firstBytes(12), missing(12, 3, 0, 4, 1)},
        {"nothing captured", Bytes{}, missing(0, 1, 0, 16, 3)},
        {"a message more", plus(kStream, {0xF0, 0x01, 0xF7}), extra(3, 1)},
        {"stray bytes after", plus(kStream, {0x00, 0x00}), extra(2, 0)},
    };
    for (const Case& c : cases) {
        const StreamComparison got =
            compareStreams(kStream.data(), kStream.size(), c.capture.data(), c.capture.size());
        // Fields that a verdict leaves unset are compared too, so they must come back at their
        // defaults.
        EXPECT_EQ(got.kind, c.want.kind) << c.what;
        EXPECT_EQ(got.offset, c.want.offset) << c.what;
        EXPECT_EQ(got.message, c.want.message) << c.what;
        EXPECT_EQ(got.messageOffset, c.want.messageOffset) << c.what;
        EXPECT_EQ(got.expected, c.want.expected) << c.what;
        EXPECT_EQ(got.captured, c.want.captured) << c.what;
        EXPECT_EQ(got.bytes, c.want.bytes) << c.what;
        EXPECT_EQ(got.messages, c.want.messages) << c.what;
    }
}
