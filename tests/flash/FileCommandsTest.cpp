// info, pack and unpack on real files, with the exit status of each refusal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "RtMidi.h"
#include "firmware/core/FirmwareFile.h"
#include "firmware/core/Sha256.h"
#include "midi/service/MidiService.h"
#include "tests/flash/FileRefusals.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/support/FileChange.h"
#include "tests/support/TestKey.h"

namespace {

// Sixteen letters, as a key file must hold. It has to differ from testFirmwareKey(), or the
// containers made with it would decipher and the wrong-key cases would prove nothing.
constexpr char kOtherKey[] = "QuietHarborLight";

// The expected digest is computed from the plain stream with the same function the command relies
// on; CoreTest checks that function against known digests.
std::string hexDigest(const Bytes& b) {
    return sha256Hex(b.data(), b.size());
}

// ---------------------------------------------------------------------------
// info

// How a case's bytes are stored.
enum class Wrap {
    // Written in the same way as AsIs; the two differ in the file name and in what the case
    // expects.
    Dump,      // as they are
    Container, // in a container under the firmware key
    OtherKey,  // in a container under another key
    AsIs,      // as they are, under a container's name: no header in them
    // The path is still built inside the scratch folder, so the error comes from a name that
    // surely does not exist.
    Missing,   // no file at all
    Elsewhere, // not made: `file` names a file of the system, whose bytes are `plain`
};

struct InfoCase {
    const char* name;
    // A name inside the scratch folder, or for Elsewhere a full path. Its ending matters: a name
    // in .ofw, in capitals too, is read as a container.
    const char* file;
    Wrap wrap;
    // The stream before any enciphering. Sizes, message count and digest are expected from it,
    // whatever the file on disk looks like.
    Bytes plain;
    // Compared as a prefix, but the exact text "well formed" also decides that exit status 0 is
    // expected.
    const char* stream; // how the stream line starts; "" when the file gets an error
    // In each case of the table exactly one of `stream` and `error` is filled in.
    const char* error;  // the error line; "" when the file is read
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class Info : public ::testing::TestWithParam<InfoCase> {};

// Stores the case's bytes as its Wrap says, runs info on the path and reads the report field by
// field. The test leaves early where the later fields have no meaning: after an error line, and
// after a container opened with the wrong key.
TEST_P(Info, TellsKindHeaderSizesCheckAndDigest) {
    const InfoCase& c = GetParam();
    ScratchDir dir;
    const bool container = c.wrap == Wrap::Container || c.wrap == Wrap::OtherKey;
    const std::string header = "Orvik 2.1";
    std::string path = c.wrap == Wrap::Elsewhere ? c.file : dir.path(c.file);
    // Missing must leave no file, and Elsewhere names a file of the system that must not be
    // written; the other kinds are created here.
    if (c.wrap != Wrap::Missing && c.wrap != Wrap::Elsewhere)
        dir.write(c.file, container ? makeContainer(header, c.plain,
                                                    c.wrap == Wrap::OtherKey ? kOtherKey
                                                                             : testFirmwareKey())
                                    : c.plain);

    const FlashRun run = runFlashWith({"info", path});
    const bool valid = std::string(c.stream) == "well formed";
    EXPECT_EQ(run.status, valid ? 0 : 1) << run.err;
    // The report for a file starts with its path exactly as it was given, alone on a line.
    EXPECT_EQ(run.out.substr(0, path.size() + 1), path + "\n");
    // A file that could not be read gets the error line in place of a description, so no kind may
    // be told.
    if (*c.error) {
        EXPECT_EQ(field(run.out, "error:"), c.error);
        EXPECT_EQ(field(run.out, "kind:"), "");
        return;
    }
    EXPECT_EQ(field(run.out, "kind:"), container ? "container" : "dump");
    EXPECT_EQ(field(run.out, "header:"), container ? header : "none (a SysEx dump)");
    // A prefix is enough, because the fault found in a wrongly deciphered stream and its offset
    // depend on the keys; that case gives just "NOT VALID: ".
    EXPECT_EQ(field(run.out, "stream:").rfind(c.stream, 0), 0u) << field(run.out, "stream:");
    if (c.wrap == Wrap::OtherKey)
        return; // the rest describes what came out of the wrong key
    // The size of the stream alone: a container's header does not count towards it.
    EXPECT_EQ(field(run.out, "payload:"), std::to_string(c.plain.size()) + " bytes");
    // The count is expected for malformed streams too, so cutStream has to cut those in the same
    // way as the command does.
    EXPECT_EQ(field(run.out, "messages:"), std::to_string(cutStream(c.plain).size()));
    // The plain stream's digest, for a container too: not the file's.
    EXPECT_EQ(field(run.out, "sha256:"), hexDigest(c.plain));
    if (!valid) {
        EXPECT_NE(run.err.find("1 of 1 file is not valid"), std::string::npos) << run.err;
    }
}

// Messages of 6, 3003 and 13 bytes, since sysexStream adds three bytes to a body. The middle one
// is slow on a cable, which does not make the stream invalid.
const Bytes kGood = sysexStream({3, 3000, 10});
// Over a megabyte: deciphered, and digested, in several pieces, the last a short one.
const Bytes kLong = sysexStream(std::vector<std::size_t>(350, 3001));

// Offsets count from zero in the stream: the 0x55 after a three-byte message is at 3, the 0x90
// after 0xF0 0x01 at 2. A stream that breaks off is faulted at its length, 5 for five bytes. The
// /proc file can be compared because info runs in this process, so both read the same command
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Info,
    ::testing::Values(
        InfoCase{"GoodDump", "fw.syx", Wrap::Dump, kGood, "well formed", ""},
        InfoCase{"GoodContainer", "fw.ofw", Wrap::Container, kGood, "well formed", ""},
        InfoCase{"ContainerNameInCapitals", "FW.OFW", Wrap::Container, kGood, "well formed", ""},
        InfoCase{"LongContainer", "fw.ofw", Wrap::Container, kLong, "well formed", ""},
        InfoCase{"LongDump", "fw.syx", Wrap::Dump, kLong, "well formed", ""},
        InfoCase{"TextFileNamedSyx", "notes.syx", Wrap::Dump, bytesOf("Release notes\n"),
                 "NOT VALID: a byte outside any message (every message must start with 0xF0), "
                 "at byte 0 of the stream",
                 ""},
        InfoCase{"ContainerMadeWithAnotherKey", "fw.ofw", Wrap::OtherKey, kGood, "NOT VALID: ", ""},
        InfoCase{"BytesBeforeTheFirstF0",
                 "fw.syx",
                 Wrap::Dump,
                 {0x00, 0xF0, 0x01, 0xF7},
                 "NOT VALID: a byte outside any message (every message must start with 0xF0), "
                 "at byte 0 of the stream",
                 ""},
        InfoCase{"JunkBetweenTwoMessages",
                 "fw.syx",
                 Wrap::Dump,
                 {0xF0, 0x01, 0xF7, 0x55, 0xF0, 0x02, 0xF7},
                 "NOT VALID: a byte outside any message (every message must start with 0xF0), "
                 "at byte 3 of the stream",
                 ""},
        InfoCase{"StatusByteInsideAMessage",
                 "fw.syx",
                 Wrap::Dump,
                 {0xF0, 0x01, 0x90, 0x02, 0xF7},
                 "NOT VALID: a status byte inside a message, at byte 2 of the stream",
                 ""},
        InfoCase{"EndsWithoutF7",
                 "fw.syx",
                 Wrap::Dump,
                 {0xF0, 0x01, 0xF7, 0xF0, 0x02},
                 "NOT VALID: the stream ends inside a message (no closing 0xF7), at byte 5 of "
                 "the stream",
                 ""},
        InfoCase{"Empty", "fw.syx", Wrap::Dump, {}, "Nothing to send: the file is empty", ""},
        InfoCase{"ContainerShorterThanItsHeader", "fw.ofw", Wrap::AsIs, Bytes(10, 0xF0), "",
                 "Not a valid firmware file"},
        InfoCase{"Missing",
                 "fw.syx",
                 Wrap::Missing,
                 {},
                 "",
                 "Could not open file: No such file or directory"},
        // Its size reads 0: its bytes are read to the end all the same.
        InfoCase{"ProcFileOfSizeZero", "/proc/self/cmdline", Wrap::Elsewhere,
                 readBytes("/proc/self/cmdline"),
                 "NOT VALID: a byte outside any message (every message must start with 0xF0), "
                 "at byte 0 of the stream",
                 ""}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

// A MIDI cable carries 31,250 bits a second and ten bits a byte, so 3,125 bytes a second and 2,500
// in the 800 ms between messages.
TEST(InfoText, ListsTheMessagesTooSlowForACable) {
    ScratchDir dir;
    // With three bytes added to each body the messages have 2500, 2501 and 5003 bytes: one exactly
    // at the limit, which is not listed, one just over it and one far over it.
    const std::string path = dir.write("fw.syx", sysexStream({2497, 2498, 5000}));
    const FlashRun run = runFlashWith({"info", path});
    // Slow messages are a remark, not a fault: the exit status stays 0.
    EXPECT_EQ(run.status, 0);
    // 2,500 bytes are what a cable carries in 800 ms; 2,501 are more.
    EXPECT_EQ(field(run.out, "over 2500 bytes:"),
              "2 (slower than the pace on a MIDI cable): #2 (2501 bytes), #3 (5003 bytes)");
    EXPECT_EQ(field(run.out, "largest message:"), "5003 bytes");
    // Three messages at 800 ms each. The slow ones do not lengthen the figure.
    EXPECT_EQ(field(run.out, "time at 800 ms:"), "2.4 s");
}

// One run over a valid, a malformed and a missing file: neither of the bad ones stops the run, and
// the objects come in the order of the arguments.
TEST(InfoJson, OneObjectALinePerFileAndExit1WhenAnyIsNotValid) {
    ScratchDir dir;
    // Messages of 4 and 2603 bytes, together the 2607 of payload_bytes; the second is over 2500
    // and so the one entry in slow_messages.
    const Bytes plain = sysexStream({1, 2600});
    // The quotes in the header have to come out escaped, or the line would not be JSON.
    const std::string good =
        dir.write("fw.ofw", makeContainer("Orvik \"2\"", plain, testFirmwareKey()));
    // 0x90 at offset 2 is the fault. The four bytes are still counted as one message, with its
    // size and its duration.
    const std::string bad = dir.write("bad.syx", {0xF0, 0x01, 0x90, 0xF7});
    const std::string missing = dir.path("missing.syx");

    const FlashRun run = runFlashWith({"info", "--json", good, bad, missing});
    EXPECT_EQ(run.status, 1);
    // Compared whole, so the order of the members and the lack of spaces are fixed here.
    // "sendable_problem" appears just where "sendable" is false, and a file that cannot be read
    // has an error and a reason in place of the description. The closing error event counts both
    // bad files.
    const std::string expected =
        "{\"file\":\"" + good +
        "\",\"kind\":\"container\",\"header\":\"Orvik \\\"2\\\"\",\"payload_bytes\":2607,"
        "\"messages\":2,\"largest_message\":2603,\"interval_ms\":800,\"duration_ms\":1600,"
        "\"slow_messages\":[{\"message\":2,\"bytes\":2603}],\"well_formed\":true,\"fault\":null,"
        "\"sendable\":true,\"sha256\":\"" +
        hexDigest(plain) + "\"}\n{\"file\":\"" + bad +
        "\",\"kind\":\"dump\",\"header\":null,\"payload_bytes\":4,\"messages\":1,"
        "\"largest_message\":4,\"interval_ms\":800,\"duration_ms\":800,\"slow_messages\":[],"
        "\"well_formed\":false,\"fault\":{\"kind\":\"status_inside_message\",\"text\":\"a "
        "status byte inside a message\",\"offset\":2},\"sendable\":false,\"sendable_problem\":"
        "\"the stream is not valid\",\"sha256\":\"" +
        hexDigest({0xF0, 0x01, 0x90, 0xF7}) + "\"}\n{\"file\":\"" + missing +
        "\",\"error\":\"Could not open file\",\"reason\":\"No such file or directory\"}\n"
        "{\"event\":\"error\",\"status\":1,\"message\":\"2 of 3 files are not valid or cannot "
        "be sent\"}\n";
    EXPECT_EQ(run.out, expected);
    // The summary goes to standard error as well, for a person who sends the JSON elsewhere.
    EXPECT_NE(run.err.find("2 of 3 files are not valid"), std::string::npos) << run.err;
}

// Without --all a long list is cut to the largest message and the first five with their offsets;
// with it the slow messages are listed by number and size, without offsets.
TEST(InfoText, SummarisesALongListOfSlowMessagesUnlessAllAreAsked) {
    ScratchDir dir;
    // Seven over the cable's limit, the largest the sixth; offsets from 0.
    const std::vector<std::size_t> bodies{3, 2600, 2600, 2600, 2600, 2600, 9000, 2600, 2600};
    // The messages are 6 bytes, five of 2603, one of 9003 and two of 2603: eight of the nine are
    // over 2500, and #7 is the largest.
    const std::string path = dir.write("fw.syx", sysexStream(bodies));
    // offsets[i] is where message i + 1 starts: 0, 6, 2609, 5212 and so on. The three added to
    // each body are the bytes that sysexStream puts around it.
    std::vector<std::size_t> offsets{0};
    for (std::size_t b : bodies)
        offsets.push_back(offsets.back() + b + 3);

    const FlashRun run = runFlashWith({"info", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string first;
    // Index 1 to 5 are the messages #2 to #6. The first message is fast, so the list starts at the
    // second, and the comma is left out before the first entry.
    for (std::size_t i = 1; i <= 5; ++i)
        first += std::string(i > 1 ? "," : "") + " #" + std::to_string(i + 1) +
                 " (2603 bytes) at byte " + std::to_string(offsets[i]);
    EXPECT_EQ(field(run.out, "over 2500 bytes:"),
              "8 (slower than the pace on a MIDI cable): the largest #7 (9003 bytes); the first" +
                  first + "; --all lists every one");

    const FlashRun all = runFlashWith({"info", "--all", path});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(field(all.out, "over 2500 bytes:"),
              "8 (slower than the pace on a MIDI cable): #2 (2603 bytes), #3 (2603 bytes), #4 "
              "(2603 bytes), #5 (2603 bytes), #6 (2603 bytes), #7 (9003 bytes), #8 (2603 bytes), "
              "#9 (2603 bytes)");
}

// Whether a file can go through the MIDI service in use.
struct SendableCase {
    const char* name;
    // Set as the fake library's default, which makes it the service in use for the run.
    RtMidi::Api api;
    // Given as the whole message, not as a body, to stand directly beside the services' limits.
    std::size_t longest; // bytes of the longest message
    bool sendable;
};

void PrintTo(const SendableCase& c, std::ostream* os) {
    *os << c.name;
}

class Sendable : public ::testing::TestWithParam<SendableCase> {
protected:
    // The fake MIDI state outlives a test, so a default API left set here would reach the tests
    // that run after it.
    void TearDown() override { fakemidi::reset(); }
};

// Whether a stream is well formed and whether the service can carry it are separate verdicts: the
// stream is well formed in all four cases, yet a message one byte too long gives "no" and exit
// status 1.
TEST_P(Sendable, InfoTellsWhetherTheServiceInUseCarriesEveryMessage) {
    const SendableCase& c = GetParam();
    // Starts from a known state whatever earlier tests in this process left behind, and must come
    // before the default API is set.
    fakemidi::reset();
    fakemidi::state().defaultApi = c.api;
    ScratchDir dir;
    // The body is three bytes shorter than the message wanted; the other message has just 6 bytes
    // and cannot be the longest.
    const std::string path = dir.write("fw.syx", sysexStream({3, c.longest - 3}));
    // Built for the sendable cases too, but compared just where the file is refused. The limit
    // named has to be that of the chosen API, not a common one.
    const std::string problem =
        "a message of " + std::to_string(c.longest) +
        " bytes is longer than the MIDI service in use carries (at most " +
        std::to_string(c.api == RtMidi::UNIX_JACK ? kJackMaxMessage : kAlsaMaxMessage) + ")";

    const FlashRun text = runFlashWith({"info", path});
    EXPECT_EQ(text.status, c.sendable ? 0 : 1) << text.err;
    EXPECT_EQ(field(text.out, "stream:"), "well formed");
    EXPECT_EQ(field(text.out, "sendable:"), c.sendable ? "yes" : "no: " + problem);

    const FlashRun json = runFlashWith({"info", "--json", path});
    EXPECT_EQ(json.status, c.sendable ? 0 : 1) << json.err;
    // The comma after true shows that the value ends there; in the refused case the problem has to
    // follow directly.
    EXPECT_NE(json.out.find(c.sendable
                                ? "\"sendable\":true,"
                                : "\"sendable\":false,\"sendable_problem\":\"" + problem + "\","),
              std::string::npos)
        << json.out;
}

// Each service is tried at its limit and one byte above, so a limit that is off by one, or taken
// from the other service, fails a case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sendable,
    ::testing::Values(
        SendableCase{"LongestJackCarries", RtMidi::UNIX_JACK, kJackMaxMessage, true},
        SendableCase{"OneByteMoreOnJack", RtMidi::UNIX_JACK, kJackMaxMessage + 1, false},
        // alsa-lib's output buffer holds less than JACK's ring.
        SendableCase{"LongestAlsaCarries", RtMidi::LINUX_ALSA, kAlsaMaxMessage, true},
        SendableCase{"OneByteMoreOnAlsa", RtMidi::LINUX_ALSA, kAlsaMaxMessage + 1, false}),
    [](const ::testing::TestParamInfo<SendableCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// pack and unpack

struct TripCase {
    const char* name;
    // Lengths of the bodies: {0} is the shortest stream here, one message of three bytes.
    std::vector<std::size_t> bodies;
    std::string header;
    // The key has to be given to both commands; without it each uses the built-in one.
    bool otherKey; // through --key-file
};

void PrintTo(const TripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

// Three checks in a row: the container equals the one the test builds itself, the firmware reader
// accepts it and shows the same header, and unpack returns the input byte for byte. The first
// keeps pack and unpack from agreeing on a wrong format.
TEST_P(RoundTrip, PackMakesWhatTheWindowReadsAndUnpackGivesTheInputBack) {
    const TripCase& c = GetParam();
    ScratchDir dir;
    const Bytes plain = sysexStream(c.bodies);
    const std::string in = dir.write("in.syx", plain);
    const std::string key = c.otherKey ? kOtherKey : testFirmwareKey();
    // Stays empty for the firmware key, so appending it to both command lines changes nothing
    // there.
    std::vector<std::string> keyArgs;
    // The key is written with a line end, as an editor would save it; the container must come out
    // as if the line end were not there.
    if (c.otherKey)
        keyArgs = {"--key-file", dir.write("other.key", bytesOf(std::string(kOtherKey) + "\n"))};

    std::vector<std::string> pack{"pack", in, "--header", c.header, "-o", dir.path("fw.ofw")};
    pack.insert(pack.end(), keyArgs.begin(), keyArgs.end());
    const FlashRun packed = runFlashWith(pack);
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Equality with a container built separately means that the output depends on header, stream
    // and key alone: no time stamp and no random bytes.
    EXPECT_EQ(readBytes(dir.path("fw.ofw")), makeContainer(c.header, plain, key));

    // Read the way the window reads it: the header it shows, the payload as stored.
    FirmwareImage image;
    // An assertion, because the header below can be compared just when the image was loaded.
    ASSERT_EQ(readFirmwareFile(dir.path("fw.ofw").c_str(), true, image), LoadResult::Loaded);
    EXPECT_EQ(headerText(image.header), c.header);

    std::vector<std::string> unpack{"unpack", dir.path("fw.ofw"), "-o", dir.path("back.syx")};
    unpack.insert(unpack.end(), keyArgs.begin(), keyArgs.end());
    const FlashRun unpacked = runFlashWith(unpack);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(readBytes(dir.path("back.syx")), plain);

    // No temporary file stays behind.
    std::vector<std::string> names{"back.syx", "fw.ofw", "in.syx"};
    // The expected names are in alphabetical order, and "other.key" sorts after "in.syx", so
    // appending it keeps that order.
    if (c.otherKey)
        names.push_back("other.key");
    EXPECT_EQ(dir.names(), names);
}

// A header of 63 bytes is the longest that fits; the Refusal table has the one of 64. The header's
// bytes are not held to ASCII: 0xE9 and 0xFF come back as they went in. The largest stream is 300
// * 4003 = 1,200,900 bytes, over the 1,048,576 of a mebibyte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(TripCase{"OneMessage", {0}, "A", false},
                      TripCase{"SeveralMessages", {3, 3000, 40, 1}, "Orvik firmware 2.1", false},
                      TripCase{"LongestHeader", {5, 5}, std::string(63, 'H'), false},
                      TripCase{"EightBitHeader", {5}, "Firmware \xe9t\xe9 \xff", false},
                      TripCase{"AnotherKey", {100, 16000}, "For another build", true},
                      // Deciphered and written in several pieces.
                      TripCase{"OverAMebibyte", std::vector<std::size_t>(300, 4000), "Long",
                               false}),
    [](const ::testing::TestParamInfo<TripCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refusals: exit 1, nothing written

class Refusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    // Lays out the same folder for each case, so a row of the table can name a file without
    // creating it. The names new.ofw, new.syx and missing.* are left out on purpose: the first two
    // are outputs that must not appear, the others inputs that must not be found.
    void SetUp() override {
        const Bytes plain = sysexStream({3, 10});
        dir.write("good.syx", plain);
        // The status byte 0x90 at offset 2 makes this dump malformed; pack must refuse it with
        // that offset.
        dir.write("bad.syx", {0xF0, 0x01, 0x90, 0xF7});
        dir.write("good.ofw", makeContainer("Good", plain, testFirmwareKey()));
        // A sound container under a key the commands are not given, so its stream deciphers to
        // bytes that are not SysEx.
        dir.write("other.ofw", makeContainer("Other", plain, kOtherKey));
        // The two kept files have contents that are no firmware, so any write over them shows in
        // the comparison of bytes.
        dir.write("kept.ofw", bytesOf("keep me"));
        dir.write("kept.syx", bytesOf("keep me"));
        // Fifteen letters and a line end make 16 bytes: a check of the file's size alone would
        // take it for a key.
        dir.write("short.key", bytesOf("QuietHarborLigh\n"));
        // A container with a header and no stream: there is nothing in it to unpack or send.
        dir.write("header.ofw", makeContainer("Only", {}, testFirmwareKey()));
        // The body of the limit less two, with the three bytes around it, makes a message one byte
        // over the limit: 16380 where 16379 are carried.
        dir.write("long.syx", sysexStream({3, kJackMaxMessage - 2}));
        dir.write("empty.syx", {});
        // Folders under names with the right endings, so that the refusal comes from the target
        // being a folder and not from its name.
        std::filesystem::create_directory(dir.path("folder.ofw"));
        std::filesystem::create_directory(dir.path("folder.syx"));
        makePosixRefusalFiles(dir);
    }
    // The case's arguments, with the fixture's file names made paths.
    std::vector<std::string> args() const {
        // An argument with a dot that does not start with '-' counts as a file name. So "good.syx"
        // becomes a path, while "-o=new.ofw", "--header" and "/dev/zero" stay as they are. A
        // header text with a dot in it would be turned into a path too, so the table's headers
        // have none.
        std::vector<std::string> out;
        for (const std::string& a : GetParam().args)
            out.push_back(a.find('.') != std::string::npos && a[0] != '-' ? dir.path(a) : a);
        return out;
    }
    ScratchDir dir;
};

// Takes the folder's listing and the state of the file at stake before the run, and compares both
// afterwards. The listing also catches temporary files and outputs under an unexpected name.
TEST_P(Refusal, Exit1WithTheReasonAndNothingWritten) {
    const std::vector<std::string> before = dir.names();
    const std::string untouched = dir.path(GetParam().untouched);
    // Most cases name a file that is not there; the flag taken below keeps "missing" apart from
    // "empty".
    const Bytes held = readBytes(untouched);
    const bool existed = exists(untouched);

    // Alters the input during the run, after a read, in the cases that ask for it. It has to be in
    // place before the command starts.
    ChangeWhileRead change(GetParam().whileRead, ReadMoment::AfterRead);
    const FlashRun run = runFlashWith(args());
    // Proves that the change really took place once. Without this check a case could pass on a
    // refusal that has another cause.
    EXPECT_EQ(change.changes(), GetParam().whileRead == FileChange::None ? 0 : 1);
    EXPECT_EQ(run.status, 1);
    // Looked for anywhere in the complaint, as the paths in it differ from run to run.
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    EXPECT_EQ(exists(untouched), existed);
    EXPECT_EQ(readBytes(untouched), held);
    EXPECT_EQ(dir.names(), before);
}

// One byte more than a container's header field holds. It stands before the table that uses it.
const std::string kLongHeader(64, 'H');

// The table, and after it the refusals that only POSIX can set up.
std::vector<RefusalCase> refusalCases() {
    // A row gives the arguments, a part of the complaint, the file that must stay as it was or
    // stay absent, and for the three changing files how they change. Commands that write no file,
    // such as info and send, name new.syx, which must not appear. A folder is refused with --force
    // as well, since the option replaces files.
    std::vector<RefusalCase> cases{
        RefusalCase{"PackOverAnExistingFile",
                    {"pack", "good.syx", "--header", "X", "-o", "kept.ofw"},
                    "kept.ofw exists already; --force replaces it",
                    "kept.ofw"},
        RefusalCase{"UnpackOverAnExistingFile",
                    {"unpack", "good.ofw", "-o", "kept.syx"},
                    "kept.syx exists already",
                    "kept.syx"},
        RefusalCase{"PackOverAFolder",
                    {"pack", "good.syx", "--header", "X", "-o", "folder.ofw"},
                    "folder.ofw is a folder; -o names the file to write",
                    "new.ofw"},
        RefusalCase{"PackOverAFolderWithForce",
                    {"pack", "good.syx", "--header", "X", "-o", "folder.ofw", "--force"},
                    "folder.ofw is a folder; -o names the file to write",
                    "new.ofw"},
        RefusalCase{"UnpackOverAFolder",
                    {"unpack", "good.ofw", "-o", "folder.syx"},
                    "folder.syx is a folder; -o names the file to write",
                    "new.syx"},
        RefusalCase{"PackAFolder",
                    {"pack", "folder.syx", "--header", "X", "-o", "new.ofw"},
                    "Could not open file: ",
                    "new.ofw"},
        RefusalCase{"PackAMessageLongerThanJackCarries",
                    {"pack", "long.syx", "--header", "X", "-o", "new.ofw"},
                    "A message in this file is too long for the MIDI service: 16380 bytes, at most "
                    "16379",
                    "new.ofw"},
        // pack loads by the same rule as info, send and the window.
        RefusalCase{"PackAnEmptyStream",
                    {"pack", "empty.syx", "--header", "X", "-o", "new.ofw"},
                    "Nothing to send: the file is empty: ",
                    "new.ofw"},
        RefusalCase{"PackAContainer",
                    {"pack", "good.ofw", "--header", "X", "-o", "new.ofw"},
                    "the plain stream's name must not end in .ofw: ",
                    "new.ofw"},
        // Read back, an empty header would be no header at all.
        RefusalCase{"EmptyHeader",
                    {"pack", "good.syx", "--header", "", "-o", "new.ofw"},
                    "the header text is empty",
                    "new.ofw"},
        RefusalCase{"HeaderTooLong",
                    {"pack", "good.syx", "--header", kLongHeader, "-o", "new.ofw"},
                    "the header text has 64 bytes; a container holds at most 63",
                    "new.ofw"},
        RefusalCase{"PackAStreamNotWellFormed",
                    {"pack", "bad.syx", "--header", "X", "-o", "new.ofw"},
                    "Not a valid firmware file: a status byte inside a message, at byte 2",
                    "new.ofw"},
        RefusalCase{
            "PackWithABadKeyFile",
            {"pack", "good.syx", "--header", "X", "-o", "new.ofw", "--key-file", "short.key"},
            "does not hold a key",
            "new.ofw"},
        RefusalCase{"UnpackWithAMissingKeyFile",
                    {"unpack", "good.ofw", "-o", "new.syx", "--key-file", "missing.key"},
                    "cannot open the key file",
                    "new.syx"},
        RefusalCase{"InfoWithABadKeyFile",
                    {"info", "good.ofw", "--key-file", "short.key"},
                    "does not hold a key",
                    "new.syx"},
        RefusalCase{"UnpackAContainerOfAnotherKey",
                    {"unpack", "other.ofw", "-o", "new.syx"},
                    "(made with another key?)",
                    "new.syx"},
        RefusalCase{"PackToANameThatIsNoContainers",
                    {"pack", "good.syx", "--header", "X", "-o", "new.syx"},
                    "the container's name must end in .ofw",
                    "new.syx"},
        RefusalCase{
            "UnpackADump", {"unpack", "good.syx", "-o", "new.syx"}, "not a container", "new.syx"},
        RefusalCase{"UnpackToAContainersName",
                    {"unpack", "good.ofw", "-o", "new.ofw"},
                    "must not end in .ofw",
                    "new.ofw"},
        RefusalCase{"PackAMissingFile",
                    {"pack", "missing.syx", "--header", "X", "-o", "new.ofw"},
                    "Could not open file: ",
                    "new.ofw"},
        RefusalCase{"PackWithoutHeader",
                    {"pack", "good.syx", "-o", "new.ofw"},
                    "--header is required",
                    "new.ofw"},
        // CLI11 reads -o=NAME as "=NAME": refused, never a file named so.
        RefusalCase{"PackToOEqualsName",
                    {"pack", "good.syx", "--header", "X", "-o=new.ofw"},
                    "-o: the name =new.ofw starts with '='",
                    "=new.ofw"},
        RefusalCase{"UnpackToOEqualsName",
                    {"unpack", "good.ofw", "-o=new.syx"},
                    "-o: the name =new.syx starts with '='",
                    "=new.syx"},
        RefusalCase{"UnpackAContainerOfOnlyItsHeader",
                    {"unpack", "header.ofw", "-o", "new.syx"},
                    "Nothing to send: the container holds only its header: ",
                    "new.syx"},
        RefusalCase{"SendAContainerOfOnlyItsHeader",
                    {"send", "header.ofw", "--port", "1"},
                    "Nothing to send: the container holds only its header: ",
                    "new.syx"},
        RefusalCase{"UnpackAContainerThatChangesWhileRead",
                    {"unpack", "good.ofw", "-o", "new.syx"},
                    "The file changed while it was read: ",
                    "new.syx",
                    FileChange::Grow},
        RefusalCase{"PackAStreamThatChangesWhileRead",
                    {"pack", "good.syx", "--header", "X", "-o", "new.ofw"},
                    "The file changed while it was read: ",
                    "new.ofw",
                    FileChange::Shrink},
        RefusalCase{"SendAFileThatChangesWhileRead",
                    {"send", "good.syx", "--port", "1"},
                    "The file changed while it was read: ",
                    "new.syx",
                    FileChange::Grow}};
    // The returned vector is a temporary that the loop keeps alive until its end, so its elements
    // can be moved out instead of copied.
    for (RefusalCase& c : posixRefusalCases())
        cases.push_back(std::move(c));
    return cases;
}

// ValuesIn takes the finished vector, which lets the table be put together from two functions;
// Values would need the cases written out here.
INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------
// A container that does not decipher to SysEx: every command that deciphers
// names the likeliest cause; a dump, which nothing deciphers, does not.

constexpr char kWrongKeyHint[] = " (made with another key?)";

// One row per command that deciphers. The same two files serve the rows: a container under another
// key, and a malformed dump where the command reads dumps.
struct WrongKeyCase {
    const char* name;
    // "CAPTURE" likewise stands for a file, the recording that verify compares with. Other
    // arguments are passed on as written.
    std::vector<std::string> args; // "FILE" stands for the firmware file
    bool onOutput;                 // the verdict is info's stream line, else the complaint
    // False for unpack, which refuses a dump for not being a container before its stream matters.
    bool takesDumps;               // a dump is a file it reads
};

// The lengths are compared first: if `end` were the longer, the unsigned subtraction would wrap
// round and compare() would throw. An empty `end` fits any text.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void PrintTo(const WrongKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class WrongKey : public ::testing::TestWithParam<WrongKeyCase> {};

// The hint about the key may appear just where a key was used. Both sides are checked: the
// container's verdict must end with it, the dump's must end without it.
TEST_P(WrongKey, EveryCommandThatDeciphersNamesTheKey) {
    const WrongKeyCase& c = GetParam();
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 200, 10});
    // Sound, and the very stream inside the container, so verify can find no fault with the
    // recording and must complain about the firmware file.
    const std::string capture = dir.write("capture.syx", plain);
    const std::string other = dir.write("other.ofw", makeContainer("Other", plain, kOtherKey));
    const std::string bad = dir.write("bad.syx", {0xF0, 0x01, 0x90, 0xF7});
    std::vector<std::string> files{other};
    if (c.takesDumps)
        files.push_back(bad);
    for (const std::string& file : files) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "FILE" ? file : a == "CAPTURE" ? capture : a);
        const FlashRun run = runFlashWith(args);
        EXPECT_EQ(run.status, 1) << file << run.err;
        // With an empty hint the checks below demand that the verdict stops right after "of the
        // stream", or that the file's name follows at once. That is how the hint's absence is
        // proved.
        const std::string hint = file == other ? kWrongKeyHint : "";
        if (c.onOutput) {
            const std::string stream = field(run.out, "stream:");
            // For info the verdict is part of the report on standard output, not a complaint.
            EXPECT_EQ(stream.rfind("NOT VALID: ", 0), 0u) << stream;
            EXPECT_TRUE(endsWith(stream, "of the stream" + hint)) << stream;
            continue;
        }
        const std::string line = "orvik-flash: Not a valid firmware file: ";
        // The complaint must be the first thing on standard error, with no progress or notice
        // ahead of it.
        EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
        EXPECT_TRUE(endsWith(run.err, "of the stream" + hint + ": " + file + "\n")) << run.err;
        // One line in all: the fault is said once, and nothing is added after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// The port given to send is not reached: the file is refused first, so no MIDI port has to be set
// up for this row.
INSTANTIATE_TEST_SUITE_P(
    Commands, WrongKey,
    ::testing::Values(WrongKeyCase{"Info", {"info", "FILE"}, true, true},
                      WrongKeyCase{"Send", {"send", "FILE", "--port", "1"}, false, true},
                      WrongKeyCase{"Verify", {"verify", "FILE", "CAPTURE"}, false, true},
                      WrongKeyCase{"Unpack", {"unpack", "FILE", "-o", "-"}, false, false}),
    [](const ::testing::TestParamInfo<WrongKeyCase>& info) { return info.param.name; });

// Covers both directions of --force. Full equality of the bytes means that nothing of the old
// contents may remain behind the new ones.
TEST(Force, ReplacesAnExistingOutputWhole) {
    ScratchDir dir;
    const Bytes plain = sysexStream({4, 4});
    const std::string in = dir.write("in.syx", plain);
    const std::string out = dir.write("fw.ofw", bytesOf("an older, longer file than the new one "
                                                        "will be, by a good many bytes indeed"));
    EXPECT_EQ(runFlashWith({"pack", in, "--header", "New", "-o", out, "--force"}).status, 0);
    EXPECT_EQ(readBytes(out), makeContainer("New", plain, testFirmwareKey()));
    // Here the old file is shorter than the 14 bytes that replace it.
    const std::string back = dir.write("back.syx", bytesOf("old"));
    EXPECT_EQ(runFlashWith({"unpack", out, "-o", back, "--force"}).status, 0);
    EXPECT_EQ(readBytes(back), plain);
}

// Standard input read from a file while it lives.
class StdinFrom {
public:
    // Opened with "rb", so that on Windows too the descriptor reads bytes, not text.
    explicit StdinFrom(const std::string& path) : saved_(dup(STDIN_FILENO)) {
        // If the file cannot be opened, standard input stays what it was.
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file) {
            dup2(fileno(file), STDIN_FILENO);
            // Closes just the stream's own descriptor; the copy at STDIN_FILENO keeps the file
            // open.
            std::fclose(file);
        }
    }
    // Puts the former input back first and then closes the saved copy, so that one StdinFrom can
    // follow another without using up descriptors.
    ~StdinFrom() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    // A copy would hold the same saved descriptor, and the second destructor would restore from
    // one that is already closed.
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    // A duplicate of the standard input found at construction; the object owns it until it is
    // destroyed.
    int saved_;
};

// Built from the two iterators, so zero bytes are kept and the result can be compared with
// captured output.
std::string textOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The output must equal the file's bytes exactly, so whatever the commands have to say must go to
// standard error. A line of text in between would spoil a pipe.
TEST(Stdio, DashIsStandardOutputForPackAndUnpack) {
    ScratchDir dir;
    const Bytes plain = sysexStream({5, 300});
    const std::string in = dir.write("in.syx", plain);
    const FlashRun packed = runFlashWith({"pack", in, "--header", "Piped", "-o", "-"});
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out, textOf(makeContainer("Piped", plain, testFirmwareKey())));
    // Made by the test and not taken from the run above, so unpack is tested by itself.
    const std::string container =
        dir.write("fw.ofw", makeContainer("Piped", plain, testFirmwareKey()));
    const FlashRun unpacked = runFlashWith({"unpack", container, "-o", "-"});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, textOf(plain));
    // No file named "-" anywhere.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"fw.ofw", "in.syx"}));
    // Looks in the working folder, where a "-" taken for a relative name would have ended up; the
    // listing above covers the scratch folder.
    EXPECT_FALSE(exists("-"));
}

// Standard input has no name whose ending could tell the kind, so info must tell a dump from a
// container by the bytes. Both are tried, and both must give the digest of the same plain stream.
TEST(Stdio, DashIsStandardInputForInfoAndUnpack) {
    ScratchDir dir;
    const Bytes plain = sysexStream({5, 300});
    const std::string dump = dir.write("in.syx", plain);
    const std::string container =
        dir.write("fw.ofw", makeContainer("Piped", plain, testFirmwareKey()));
    for (const std::string& file : {dump, container}) {
        // Lives for one pass of the loop, so the former input is back before the next file is
        // opened.
        const StdinFrom input(file);
        const FlashRun run = runFlashWith({"info", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "standard input");
        EXPECT_EQ(field(run.out, "kind:"), file == dump ? "dump" : "container");
        EXPECT_EQ(field(run.out, "header:"), file == dump ? "none (a SysEx dump)" : "Piped");
        EXPECT_EQ(field(run.out, "sha256:"), hexDigest(plain));
    }
    // A new object reads the container from its start; the one in the loop has been read to the
    // end and is gone.
    const StdinFrom input(container);
    const FlashRun unpacked = runFlashWith({"unpack", "-", "-o", dir.path("back.syx")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(readBytes(dir.path("back.syx")), plain);
}

// A count of one is said in the singular.
struct PluralCase {
    const char* name;
    std::vector<std::size_t> bodies;
    // Starts with " bytes of stream in ", which is where the test cuts the line, and runs to the
    // newline.
    const char* packed; // the end of pack's line
};

void PrintTo(const PluralCase& c, std::ostream* os) {
    *os << c.name;
}

class Plural : public ::testing::TestWithParam<PluralCase> {};

// Pack reports on standard error even when its output is a file.
TEST_P(Plural, PackSaysHowManyMessagesInWords) {
    ScratchDir dir;
    const std::string in = dir.write("in.syx", sysexStream(GetParam().bodies));
    const FlashRun run = runFlashWith({"pack", in, "--header", "X", "-o", dir.path("fw.ofw")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The text before the phrase holds the path and sizes and is not compared. If the phrase is
    // missing, find() gives npos and substr() throws, which fails the test too.
    EXPECT_EQ(run.err.substr(run.err.find(" bytes of stream in ")), GetParam().packed) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plural,
    ::testing::Values(PluralCase{"One", {1}, " bytes of stream in 1 message.\n"},
                      PluralCase{"Two", {1, 2}, " bytes of stream in 2 messages.\n"}),
    [](const ::testing::TestParamInfo<PluralCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The command line itself

struct UsageCase {
    const char* name;
    // Passed as they stand, without the program's name; an empty list is a call with no command.
    std::vector<std::string> args;
    int status;
    // An empty text fits any output, so the cases of bad usage place no demand on standard output.
    const char* out; // how standard output starts
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

// Help and version are answers, so they go to standard output with status 0. Bad usage ends in
// status 1 and must say something on standard error; its wording is left open.
TEST_P(Usage, HelpAndVersionSucceedAndBadUsageIsExit1) {
    const FlashRun run = runFlashWith(GetParam().args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.out.rfind(GetParam().out, 0), 0u) << run.out;
    if (GetParam().status != 0) {
        EXPECT_NE(run.err, "");
    }
}

// Just the first words of a help text are fixed, so options can be added without changing this
// table. The version line is fixed up to its newline. "UnpackHelp" uses -h, which shows that the
// short form works after a command too.
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(UsageCase{"Version", {"--version"}, 0, "orvik-flash 1.0\n"},
                      UsageCase{"Help", {"--help"}, 0, "Sends firmware"},
                      UsageCase{"PortsHelp", {"ports", "--help"}, 0, "List the MIDI"},
                      UsageCase{"InfoHelp", {"info", "--help"}, 0, "Tell what"},
                      UsageCase{"UnpackHelp", {"unpack", "-h"}, 0, "Write the plain"},
                      UsageCase{"PackHelp", {"pack", "--help"}, 0, "Make a container"},
                      UsageCase{"SendHelp", {"send", "--help"}, 0, "Send a firmware file"},
                      UsageCase{"NoCommand", {}, 1, ""},
                      UsageCase{"UnknownCommand", {"flash"}, 1, ""},
                      UsageCase{"UnknownOption", {"info", "--verbose", "x.syx"}, 1, ""},
                      UsageCase{"InfoWithoutFile", {"info"}, 1, ""}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

} // namespace
