// The Identity Reply's reader: good replies with either length of
// manufacturer id, and everything that must never be taken for one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/identity/IdentityReply.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A reply built field by field, as the MIDI standard lays it out.
Bytes reply(unsigned char channel, const Bytes& manufacturer, const Bytes& rest) {
    // Appended byte by byte: GCC 12 at -O2 takes a range insert into this
    // short vector for an overflow (-Warray-bounds) that is none.
    Bytes m{0xF0, 0x7E, channel, 0x06, 0x02};
    // The maker's id starts at index 5, so its length moves all that follows: the fields start at
    // index 6 after a one-byte id and at index 8 after a three-byte one.
    for (unsigned char b : manufacturer)
        m.push_back(b);
    for (unsigned char b : rest)
        m.push_back(b);
    m.push_back(0xF7);
    return m;
}

// Family 2, model 2, version 4.
const Bytes kFields{0x11, 0x02, 0x22, 0x03, 0x01, 0x02, 0x00, 0x0D};

// The message is taken by value, so the caller's good reply stays whole for the next case. The
// index must be below the size: erasing at the end is undefined.
Bytes without(Bytes m, std::size_t at) {
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(at));
    return m;
}

// The new byte lands before the one now at that index. At 14 in the 15-byte reply it goes in front
// of the closing F7, so the end stays right and only the length is wrong.
Bytes with(Bytes m, std::size_t at, unsigned char byte) {
    m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), byte);
    return m;
}

// The length stays as it was, so a case built this way differs from a good reply by one value
// alone.
Bytes replaced(Bytes m, std::size_t at, unsigned char byte) {
    m[at] = byte;
    return m;
}

struct Case {
    const char* what;
    Bytes message;
    IdentityParse::Kind kind;
};

} // namespace

TEST(IdentityReply, ReadsEveryField) {
    const IdentityParse one = parseIdentityReply(reply(0x10, {0x43}, kFields));
    // An assert, not an expect: the checks below read the identity, which is worth comparing only
    // once the message was taken for a reply.
    ASSERT_EQ(one.kind, IdentityParse::Reply);
    EXPECT_EQ(one.identity.channel, 0x10);
    EXPECT_EQ(one.identity.manufacturer, Bytes{0x43});
    EXPECT_EQ(spacedHex(one.identity.family.data(), 2), "11 02");
    // The low seven bits come first: 0x11 + 0x02 * 128 = 17 + 256 = 273.
    EXPECT_EQ(fourteenBit(one.identity.family), 0x11u + 0x02u * 128u);
    EXPECT_EQ(spacedHex(one.identity.model.data(), 2), "22 03");
    EXPECT_EQ(spacedHex(one.identity.version.data(), 4), "01 02 00 0d");
    EXPECT_EQ(dottedVersion(one.identity.version), "1.2.0.13");

    // A first id byte of 0x00 marks the three-byte form. 0x7F is the highest channel value that is
    // still a data byte; the table below has 0x80 refused.
    const IdentityParse three = parseIdentityReply(reply(0x7F, {0x00, 0x20, 0x6B}, kFields));
    ASSERT_EQ(three.kind, IdentityParse::Reply);
    EXPECT_EQ(three.identity.manufacturer, (Bytes{0x00, 0x20, 0x6B}));
    EXPECT_EQ(dottedVersion(three.identity.version), "1.2.0.13");
}

TEST(IdentityReply, TellsWhatIsNoReply) {
    // By index: 0 to 4 the head, 5 the maker's id, 6 to 7 family, 8 to 9 model, 10 to 13 version,
    // 14 the F7. The long form has its last version byte at 15 and its F7 at 16.
    const Bytes good = reply(0x00, {0x43}, kFields);                 // 15 bytes
    const Bytes goodLong = reply(0x00, {0x00, 0x20, 0x6B}, kFields); // 17 bytes
    // A wrong head gives Foreign, a right head with too few bytes Truncated, and a full-length
    // message with a wrong byte or a surplus one Malformed. With 0x00 put at index 5 the id takes
    // three bytes, so 17 would be needed and the 15 there count as Truncated.
    const Case cases[] = {
        {"good", good, IdentityParse::Reply},
        {"no end byte", Bytes(good.begin(), good.end() - 1), IdentityParse::Truncated},
        {"last version byte missing", without(good, 13), IdentityParse::Truncated},
        {"head alone", Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7}, IdentityParse::Truncated},
        {"head cut, no end", Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02}, IdentityParse::Truncated},
        {"three-byte id, one field byte short", without(goodLong, 15), IdentityParse::Truncated},
        {"one byte too many", with(good, 14, 0x00), IdentityParse::Malformed},
        {"status byte in the version", replaced(good, 12, 0x90), IdentityParse::Malformed},
        {"second F7 inside", replaced(good, 10, 0xF7), IdentityParse::Malformed},
        {"three-byte id read as one", replaced(good, 5, 0x00), IdentityParse::Truncated},
        {"the inquiry itself", deviceInquiry(), IdentityParse::Foreign},
        {"other universal message", replaced(good, 4, 0x03), IdentityParse::Foreign},
        {"real-time universal", replaced(good, 1, 0x7F), IdentityParse::Foreign},
        {"channel not a data byte", replaced(good, 2, 0x80), IdentityParse::Foreign},
        {"maker's own SysEx", Bytes{0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7}, IdentityParse::Foreign},
        {"note on", Bytes{0x90, 0x3C, 0x40}, IdentityParse::Foreign},
        {"empty", Bytes{}, IdentityParse::Foreign},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIdentityReply(c.message).kind, c.kind) << c.what;
}

TEST(IdentityReply, InquiryIsTheStandardOne) {
    EXPECT_EQ(deviceInquiry(), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
}
