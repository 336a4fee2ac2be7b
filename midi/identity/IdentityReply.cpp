// Reading the Identity Reply.

#include "midi/identity/IdentityReply.h"

#include <cstddef>

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr unsigned char kSysexStart = 0xF0;
constexpr unsigned char kSysexEnd = 0xF7;
constexpr unsigned char kNonRealTime = 0x7E;
constexpr unsigned char kAllDevices = 0x7F;
constexpr unsigned char kGeneralInformation = 0x06;
constexpr unsigned char kIdentityRequest = 0x01;
constexpr unsigned char kIdentityReply = 0x02;
// F0 7E <channel> 06 02: what makes a message an Identity Reply at all.
constexpr std::size_t kReplyHead = 5;
// A manufacturer id of three bytes starts with this one.
constexpr unsigned char kLongManufacturer = 0x00;
// Family, model and version after the manufacturer id.
constexpr std::size_t kFieldBytes = 2 + 2 + 4;

bool isData(unsigned char byte) {
    return byte < 0x80;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

const std::vector<unsigned char>& deviceInquiry() {
    static const std::vector<unsigned char> inquiry{
        kSysexStart, kNonRealTime, kAllDevices, kGeneralInformation, kIdentityRequest, kSysexEnd};
    return inquiry;
}

IdentityParse parseIdentityReply(const std::vector<unsigned char>& m) {
    IdentityParse parse;
    // The size is tested first, so the five head bytes exist before they are read. A miss returns
    // `parse` untouched, its kind still Foreign.
    if (m.size() < kReplyHead || m[0] != kSysexStart || m[1] != kNonRealTime || !isData(m[2]) ||
        m[3] != kGeneralInformation || m[4] != kIdentityReply)
        return parse;
    // The body: what lies between the head and the closing F7, or to the end
    // of a message that has none.
    const bool closed = m.back() == kSysexEnd;
    // Cannot fall below 5: a bare head ends in 02 and so is not closed, which keeps the
    // subtraction for `body` from wrapping.
    const std::size_t bodyEnd = closed ? m.size() - 1 : m.size();
    std::size_t idBytes = 1;
    if (bodyEnd > kReplyHead && m[kReplyHead] == kLongManufacturer)
        idBytes = 3;
    // 9 body bytes with a short manufacturer id, 11 with a long one; a whole message is then 15 or
    // 17 bytes.
    const std::size_t needed = idBytes + kFieldBytes;
    const std::size_t body = bodyEnd - kReplyHead;
    // Checked before the length, so a status byte in a body that is also short gives Malformed,
    // not Truncated.
    for (std::size_t i = kReplyHead; i < bodyEnd; ++i)
        if (!isData(m[i])) {
            parse.kind = IdentityParse::Malformed;
            return parse;
        }
    // With no closing F7 the end was not seen, so even a body of full length or more is Truncated.
    if (!closed || body < needed) {
        parse.kind = IdentityParse::Truncated;
        return parse;
    }
    if (body > needed) {
        parse.kind = IdentityParse::Malformed;
        return parse;
    }
    DeviceIdentity& id = parse.identity;
    id.channel = m[2];
    // The body is now exactly `needed` bytes, so `at` cannot run past it. With a one-byte id at 5,
    // family is at 6-7, model at 8-9, version at 10-13 and F7 at 14.
    std::size_t at = kReplyHead;
    id.manufacturer.assign(m.begin() + static_cast<std::ptrdiff_t>(at),
                           m.begin() + static_cast<std::ptrdiff_t>(at + idBytes));
    at += idBytes;
    for (unsigned char& b : id.family)
        b = m[at++];
    for (unsigned char& b : id.model)
        b = m[at++];
    for (unsigned char& b : id.version)
        b = m[at++];
    parse.kind = IdentityParse::Reply;
    return parse;
}

std::string spacedHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

unsigned fourteenBit(const std::array<unsigned char, 2>& bytes) {
    // Bytes 02 01 give 2 + 128 = 130. The first must be below 80 hex, as parseIdentityReply
    // ensures, or its top bit would run into the second's lowest.
    return static_cast<unsigned>(bytes[0]) | static_cast<unsigned>(bytes[1]) << 7;
}

std::string dottedVersion(const std::array<unsigned char, 4>& version) {
    std::string text;
    // to_string takes the byte as an int, so 13 becomes the text "13" and not a control character.
    for (std::size_t i = 0; i < version.size(); ++i)
        text += (i ? "." : "") + std::to_string(version[i]);
    return text;
}
