// The helpers orvik-flash stands on: SHA-256 (for `info`, `send --json` and
// the lock files' names), finding a port, the schedule, JSON strings and
// key files.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "firmware/core/Sha256.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/Json.h"
#include "flash/PortSender.h"
#include "flash/PortMatch.h"
#include "tests/flash/FlashTestSupport.h"

namespace {

// ---------------------------------------------------------------------------
// SHA-256

struct DigestCase {
    // Goes into the test's full name through the generator at the suite's end, so it must be
    // unique in the table and made of letters, digits and underscores.
    const char* name;
    // A std::string and not a literal, because the longer cases are built by repetition:
    // "MillionA" is a million letters.
    std::string message;
    // Compared as text, so sha256Hex must give 64 hexadecimal digits in lower case.
    const char* digest;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const DigestCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty fixture: it ties the parameter type to the suite name that TEST_P and the instantiation
// share.
class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

// The whole message goes in at one call; the padding and the splitting into blocks are what the
// lengths in the table probe.
TEST_P(Sha256Vectors, MatchTheKnownDigest) {
    const std::string& m = GetParam().message;
    // Viewing the chars as unsigned char is allowed by the aliasing rules, and the length comes
    // from size(), so the empty message is passed as zero bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(m.data());
    EXPECT_EQ(sha256Hex(bytes, m.size()), GetParam().digest);
}

// The first four are FIPS 180-4's published examples; the lengths around a
// block's end (55 bytes fit one block with the length, 56 need two) are
// checked against coreutils' sha256sum.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Vectors,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        DigestCase{"Bytes55", std::string(55, 'x'),
                   "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        DigestCase{"Bytes56", std::string(56, 'x'),
                   "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        DigestCase{"Bytes64", std::string(64, 'x'),
                   "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        DigestCase{"Bytes119", std::string(119, 'x'),
                   "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
        DigestCase{"Bytes120", std::string(120, 'x'),
                   "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Finding a port

struct MatchCase {
    const char* name;
    // The names in the order of their indices: the port that a user calls 2 is ports[1].
    std::vector<std::string> ports;
    // What the user typed: a number counted from one, a whole name or a part of one. The same text
    // may be read in more than one of these ways.
    std::string query;
    PortMatch::Kind kind;
    std::vector<std::size_t> found; // the index when Found, the candidates when Ambiguous
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class Matching : public ::testing::TestWithParam<MatchCase> {};

// The kind is asserted first, so a wrong kind ends the test before the index or the candidates are
// looked at. An Unknown result is held to an empty candidate list, since its cases expect {}.
TEST_P(Matching, NamesTheRightPortOrNone) {
    const MatchCase& c = GetParam();
    const PortMatch m = matchPort(c.ports, c.query);
    ASSERT_EQ(m.kind, c.kind);
    if (c.kind == PortMatch::Found)
        EXPECT_EQ(std::vector<std::size_t>{m.index}, c.found);
    else
        EXPECT_EQ(m.candidates, c.found);
}

// No name here contains a 2 or a 4, so these queries can match by number alone, while "MIDI 1" is
// part of two names.
const std::vector<std::string> kPorts{"Synth A:MIDI 1", "Synth B:MIDI 1", "Drum:In"};

// Number and name are weighed together: with ports "2" and "Other", the query "2" means index 1 by
// number and index 0 by name, hence Ambiguous. With "1" and "Other", "1" gives index 0 both ways
// and is Found. A number past the end can still match a name, as "7" does in "Synth 7". An empty
// query, though part of any name, finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Matching,
    ::testing::Values(
        MatchCase{"Number", kPorts, "2", PortMatch::Found, {1}},
        MatchCase{"NumberZeroIsNoPort", kPorts, "0", PortMatch::Unknown, {}},
        MatchCase{"NumberPastTheEnd", kPorts, "4", PortMatch::Unknown, {}},
        MatchCase{"ExactName", kPorts, "Synth B:MIDI 1", PortMatch::Found, {1}},
        MatchCase{"PartOfOneName", kPorts, "Drum", PortMatch::Found, {2}},
        MatchCase{"PartOfTwoNames", kPorts, "MIDI 1", PortMatch::Ambiguous, {0, 1}},
        MatchCase{"PartIsCaseSensitive", kPorts, "drum", PortMatch::Unknown, {}},
        MatchCase{"ExactNameBeatsAPartOfALongerOne",
                  {"Synth", "Synth 2"},
                  "Synth",
                  PortMatch::Found,
                  {0}},
        MatchCase{"NumberAndANameOfAnotherPort", {"2", "Other"}, "2", PortMatch::Ambiguous, {0, 1}},
        MatchCase{"NumberAndTheSamePortsName", {"1", "Other"}, "1", PortMatch::Found, {0}},
        MatchCase{"TwoPortsOfOneName", {"Twin", "Twin"}, "Twin", PortMatch::Ambiguous, {0, 1}},
        MatchCase{"DigitsPartOfAName", {"Synth 7", "Drum"}, "7", PortMatch::Found, {0}},
        MatchCase{"Empty", kPorts, "", PortMatch::Unknown, {}},
        MatchCase{"NoPorts", {}, "1", PortMatch::Unknown, {}}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// The index counts from zero and the label from one, so the printed number can be typed back as a
// query for matchPort.
TEST(PortEntry, NumbersFromOneAsTheWindowDoes) {
    EXPECT_EQ(portEntry(0, "Synth A:MIDI 1"), "1) Synth A:MIDI 1");
    EXPECT_EQ(portEntry(11, "X"), "12) X");
}

// ---------------------------------------------------------------------------
// The schedule

struct DueCase {
    const char* name;
    // The message's place, counted from zero: message k is due k + 1 intervals after the start.
    std::size_t k;
    int earliestMs; // the pace's earliest time for it, from the start; -1: none
    int dueMs;
};

void PrintTo(const DueCase& c, std::ostream* os) {
    *os << c.name;
}

class Schedule : public ::testing::TestWithParam<DueCase> {};

// The expected rule is the later of two times: start + (k + 1) * 800 ms, and the pace's bound. For
// k = 2 the slot is 2400 ms; a bound of 1500 leaves it there, a bound of 2700 moves it to 2700.
TEST_P(Schedule, FixedFromTheStartNeverSoonerThanThePaceAllows) {
    const DueCase& c = GetParam();
    // An hour after the clock's epoch, so that the default time point used for "no bound" lies
    // well before the start and cannot push a due time.
    const Clock::time_point start{std::chrono::hours(1)};
    const Clock::time_point earliest =
        c.earliestMs < 0 ? Clock::time_point{} : start + std::chrono::milliseconds(c.earliestMs);
    const Clock::time_point due = dueTime(start, c.k, std::chrono::milliseconds(800), earliest);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count(), c.dueMs);
}

// k = 9 gives 10 * 800 = 8000 ms, whatever happened to the messages before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Schedule,
    ::testing::Values(DueCase{"FirstOneIntervalAfterTheStart", 0, -1, 800},
                      // From the start, not from the wake-ups: time spent between
                      // two messages is not added to the next wait.
                      DueCase{"OnTheSlotFromTheStart", 9, -1, 8000},
                      DueCase{"AnEarlierBoundDoesNotPullItIn", 2, 1500, 2400},
                      // The one before was taken late (a stalled service): it keeps its distance.
                      DueCase{"ALateTakePushesIt", 2, 2700, 2700}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// JSON and key files

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsOtherBytes) {
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(jsonString(std::string("\n\t\x01\x1f\x7f", 5)), "\"\\n\\t\\u0001\\u001f\\u007f\"");
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays UTF-8 in the output.
    EXPECT_EQ(jsonString("Gr\xc3\xbc\xc3\x9f"), "\"Gr\xc3\xbc\xc3\x9f\"");
    // Members come out in the order of the calls and without spaces; a nested object is inserted
    // as JSON, not as a quoted string. InfoJson's exact comparison rests on the same layout.
    EXPECT_EQ(JsonObject()
                  .text("a", "x")
                  .number("b", -3)
                  .flag("c", true)
                  .list("d", {})
                  .null("e")
                  .object("f", JsonObject().number("g", 1))
                  .str(),
              "{\"a\":\"x\",\"b\":-3,\"c\":true,\"d\":[],\"e\":null,\"f\":{\"g\":1}}");
}

struct KeyCase {
    const char* name;
    // Written to the file byte for byte, line ends included.
    std::string contents;
    bool valid;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyFiles : public ::testing::TestWithParam<KeyCase> {};

// Both outcomes are checked on three things: the returned flag, the complaint, and what became of
// the caller's key.
TEST_P(KeyFiles, HoldSixteenAsciiLettersAndAtMostALineEnd) {
    ScratchDir dir;
    const std::string path = dir.write("key", bytesOf(GetParam().contents));
    // A marker value: a refused file must leave the caller's key as it was, not cleared or half
    // filled.
    std::string key = "untouched";
    std::ostringstream out, err;
    Console console{out, err, false};
    const bool chosen = chooseKey(path, key, console);
    if (GetParam().valid) {
        EXPECT_TRUE(chosen);
        EXPECT_EQ(err.str(), "");
        // The line end, be it LF or CR LF, is not part of the key.
        EXPECT_EQ(key, "QuietHarborLight");
    } else {
        EXPECT_FALSE(chosen);
        EXPECT_NE(err.str(), "");
        EXPECT_EQ(key, "untouched");
    }
}

// "Digit" and "Space" have the right length of 16, so just the kind of character can refuse them.
// "TwoLineEnds" shows that one line end is taken off, not a run of them.
INSTANTIATE_TEST_SUITE_P(Cases, KeyFiles,
                         ::testing::Values(KeyCase{"Bare", "QuietHarborLight", true},
                                           KeyCase{"LineEnd", "QuietHarborLight\n", true},
                                           KeyCase{"WindowsLineEnd", "QuietHarborLight\r\n", true},
                                           KeyCase{"Fifteen", "QuietHarborLigh", false},
                                           KeyCase{"Seventeen", "QuietHarborLightX", false},
                                           KeyCase{"Digit", "QuietHarborLigh7", false},
                                           KeyCase{"Space", "Quiet HarborLigh", false},
                                           KeyCase{"TwoLineEnds", "QuietHarborLight\n\n", false},
                                           KeyCase{"Empty", "", false}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             return info.param.name;
                         });

// A file that cannot be opened gets a complaint of its own, different from the one for a file
// whose contents are no key.
TEST(KeyFile, MissingFileIsSaid) {
    ScratchDir dir;
    std::string key;
    std::ostringstream out, err;
    Console console{out, err, false};
    EXPECT_FALSE(chooseKey(dir.path("missing"), key, console));
    EXPECT_NE(err.str().find("cannot open the key file"), std::string::npos);
}

} // namespace
