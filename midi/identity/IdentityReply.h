#pragma once
// The MIDI standard's Universal Device Inquiry and its Identity Reply: which
// instrument answers on a port, and which firmware it runs.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The inquiry, sent to every device on the cable (device id 0x7F).
const std::vector<unsigned char>& deviceInquiry();

// One instrument's answer, its fields as sent.
struct DeviceIdentity {
    unsigned char channel = 0;               // the device id it answered as
    std::vector<unsigned char> manufacturer; // 1 byte, or 0x00 and 2 more
    std::array<unsigned char, 2> family{};   // least significant byte first
    std::array<unsigned char, 2> model{};    // least significant byte first
    std::array<unsigned char, 4> version{};
};

// What one received message is.
struct IdentityParse {
    enum Kind {
        Reply,     // a whole, well-formed Identity Reply: `identity` holds it
        Truncated, // an Identity Reply's start, ended before its last field
        Malformed, // an Identity Reply's start with a wrong byte or too many
        Foreign,   // any other message
    };
    Kind kind = Foreign;
    DeviceIdentity identity;
};

// Reads one received message. Cannot fail: anything that is not a whole,
// well-formed reply is told as Truncated, Malformed or Foreign.
IdentityParse parseIdentityReply(const std::vector<unsigned char>& message);

// The bytes in lowercase hex, a space between two: "f0 7e 7f". Cannot fail.
std::string spacedHex(const unsigned char* bytes, std::size_t count);

// A 14-bit number sent as two 7-bit bytes, least significant first. Cannot fail.
unsigned fourteenBit(const std::array<unsigned char, 2>& bytes);

// The version as a dotted number, each byte in decimal: "1.2.0.13". Cannot fail.
std::string dottedVersion(const std::array<unsigned char, 4>& version);
