// Comparing a stream with a capture.

#include "firmware/core/StreamCompare.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Finds the first byte where capture and stream part, then sorts the result by which side ended
// there. A differing byte within the shared length takes precedence over unequal lengths. Messages
// are told apart by counting 0xF0 bytes alone, which relies on the stream being well formed.
constexpr unsigned char kSysexStart = 0xF0;

// The 0xF0s in [begin, end).
std::size_t startsIn(const unsigned char* begin, const unsigned char* end) {
    return static_cast<std::size_t>(std::count(begin, end, kSysexStart));
}

// Which of the stream's messages holds byte `offset`, and where in it.
void placeIn(const unsigned char* stream, std::size_t offset, StreamComparison& c) {
    // The + 1 takes in the byte at `offset`, so a 0xF0 there counts as the message it opens.
    c.message = startsIn(stream, stream + offset + 1);
    std::size_t start = offset;
    while (start > 0 && stream[start] != kSysexStart)
        --start;
    c.messageOffset = offset - start;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

StreamComparison compareStreams(const unsigned char* stream, std::size_t streamLength,
                                const unsigned char* captured, std::size_t capturedLength) {
    StreamComparison c;
    const std::size_t common = std::min(streamLength, capturedLength);
    const auto parted = std::mismatch(stream, stream + common, captured);
    const std::size_t at = static_cast<std::size_t>(parted.first - stream);
    // Reaching `common` is not enough: one side may be only the start of the other.
    if (streamLength == capturedLength && at == common)
        return c;
    c.offset = at;
    if (at < common) {
        c.kind = StreamComparison::Differs;
        placeIn(stream, at, c);
        c.expected = stream[at];
        c.captured = captured[at];
    } else if (capturedLength < streamLength) {
        c.kind = StreamComparison::Missing;
        // For F0 01 F7 F0 02 F7 captured to 4 bytes, `at` is 4: message 2, place 1, 2 bytes and 1
        // message missing.
        placeIn(stream, at, c);
        c.bytes = streamLength - capturedLength;
        // The message cut short counts, unless the cut fell between two.
        c.messages =
            startsIn(stream + at, stream + streamLength) + (stream[at] == kSysexStart ? 0 : 1);
    } else {
        c.kind = StreamComparison::Extra;
        c.bytes = capturedLength - streamLength;
        // Stays 0 when the extra bytes hold no 0xF0.
        c.messages = startsIn(captured + at, captured + capturedLength);
    }
    return c;
}
