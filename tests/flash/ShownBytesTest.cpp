// Bytes from files and ports shown safely: escaped on the terminal, valid
// UTF-8 with their exact bytes beside them in JSON, and no control byte in a
// header that pack writes.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "RtMidi.h"
#include "firmware/core/ShownText.h"
#include "flash/Json.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/support/TestKey.h"

namespace {

// The bytes of `text` in hex, as the JSON's *_hex fields give them.
std::string hexOf(const std::string& text) {
    // Two digits for each byte in order, so "Caf\xe9" gives 436166e9. An empty text gives an empty
    // string.
    std::string hex;
    // Room for two digits and the closing NUL that snprintf writes.
    char two[3];
    for (const char c : text) {
        // Where char is signed, 0xe9 without the cast would widen to ffffffe9, and the three-byte
        // buffer would cut that to "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

// The first byte a terminal would act on: a control byte but the line end,
// or a byte that is not UTF-8; "" when there is none.
std::string rawByteIn(const std::string& text) {
    // Well-formed multi-byte characters pass this check and the loop below, so cases such as
    // C1Control and RightToLeftOverride rest on the exact comparison with the expected text
    // instead.
    if (!isUtf8Text(text))
        return "a byte that is not UTF-8";
    for (const char c : text) {
        // Unsigned, because a signed char holding a UTF-8 lead byte such as 0xc3 is negative and
        // would count as below 0x20.
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7F)
            return "the control byte " + std::to_string(b);
    }
    return "";
}

// ---------------------------------------------------------------------------
// The escaping itself

struct ShownCase {
    // The lambda at the end of the instantiation makes this the test's name, so gtest needs it
    // unique within the suite and free of spaces and punctuation.
    const char* name;
    std::string bytes;
    std::string shown;
};

// gtest finds this by argument lookup and prints the case's name in its messages instead of
// dumping the struct's contents.
void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name;
}

class Shown : public ::testing::TestWithParam<ShownCase> {};

// The table fixes the exact text. The second check doesn't depend on the table, so a raw control
// byte put into an expected text by mistake fails too.
TEST_P(Shown, EscapesControlsAndBadBytesAndKeepsTheRest) {
    const std::string shown = shownText(GetParam().bytes);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(rawByteIn(shown), "");
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x80a" would be
// one escape, not 0x80 and "a". BellAndDelete passes its length, 5, since the NUL inside would
// otherwise end the string early. BackslashItself holds six plain characters, and its doubled
// backslash sets it apart from the byte 0x1b. Among the malformed sequences, c0 af is "/"
// stretched to two bytes, ed a0 80 would be U+D800, and f4 90 80 80 would be U+110000, one past
// the last code point. Bad sequences are escaped byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Shown,
    ::testing::Values(
        ShownCase{"Plain", "Orvik firmware 2.1", "Orvik firmware 2.1"}, ShownCase{"Empty", "", ""},
        ShownCase{"Utf8Kept", "Gr\xc3\xbc\xc3\x9f \xe2\x99\xab \xf0\x9f\x8e\xb9",
                  "Gr\xc3\xbc\xc3\x9f \xe2\x99\xab \xf0\x9f\x8e\xb9"},
        ShownCase{"LineEnds", "one\ntwo\r\n", "one\\ntwo\\r\\n"}, ShownCase{"Tab", "a\tb", "a\\tb"},
        ShownCase{"ClearScreen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        ShownCase{"BellAndDelete", std::string("\x07x\x7f\x00y", 5), "\\x07x\\x7f\\x00y"},
        ShownCase{"BackslashItself", "C:\\x1b", "C:\\\\x1b"},
        ShownCase{"Latin1", "Caf\xe9 \xff", "Caf\\xe9 \\xff"},
        ShownCase{"StrayContinuation",
                  "\x80"
                  "a",
                  "\\x80a"},
        ShownCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
        ShownCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        ShownCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        ShownCase{"CutShort", "\xe2\x99", "\\xe2\\x99"},
        ShownCase{"C1Control",
                  "a\xc2\x9b"
                  "2J",
                  "a\\xc2\\x9b2J"},
        ShownCase{"LineSeparator",
                  "a\xe2\x80\xa8"
                  "b\xe2\x80\xa9",
                  "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
        ShownCase{"NoBreakSpaceKept",
                  "a\xc2\xa0"
                  "b",
                  "a\xc2\xa0"
                  "b"},
        // A header that would show "Size: 615 bytes" as "516".
        ShownCase{"RightToLeftOverride", "x\xe2\x80\xae. Size: 615", "x\\xe2\\x80\\xae. Size: 615"},
        ShownCase{"EmbeddingsAndPop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
                  "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        ShownCase{"Isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                  "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
        ShownCase{"DirectionMarks",
                  "a\xe2\x80\x8e"
                  "b\xe2\x80\x8f"
                  "c\xd8\x9c",
                  "a\\xe2\\x80\\x8eb\\xe2\\x80\\x8fc\\xd8\\x9c"},
        // Their neighbours are ordinary text: the joiner of emoji, the
        // narrow no-break space, an Arabic semicolon, an unassigned point.
        ShownCase{"NeighboursKept", "\xe2\x80\x8d\xe2\x80\xaf\xd8\x9b\xe2\x81\xa5\xe2\x80\xa7",
                  "\xe2\x80\x8d\xe2\x80\xaf\xd8\x9b\xe2\x81\xa5\xe2\x80\xa7"}),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

// Windows paths: the backslash that separates folders stays single; where
// one could be taken for the start of an escape, the run is doubled.
struct PathCase {
    const char* name;
    std::string path;
    std::string shown;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownWindowsPath : public ::testing::TestWithParam<PathCase> {};

// Differs from Shown in the expected texts: an ordinary separator comes back single here, where
// shownText doubles each backslash.
TEST_P(ShownWindowsPath, KeepsSeparatorsSingleAndEscapesTheRest) {
    const std::string shown = shownWindowsPath(GetParam().path);
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(rawByteIn(shown), "");
}

// A backslash is doubled only where an escape could be read into it. In C:\x64 it stands before
// "x" and two hex digits, so it is doubled; in C:\xampp the "m" is no hex digit, so it stays
// single. Before a real escape the separator is doubled as well, which gives three backslashes in
// a row: two for the separator and one that opens \x1b. A line end is written \x0a rather than \n,
// because \n may be a separator and a folder name, as in the Drive case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownWindowsPath,
    ::testing::Values(PathCase{"Drive", "Z:\\tmp\\new\\fw.syx", "Z:\\tmp\\new\\fw.syx"},
                      PathCase{"Share", "\\\\server\\share\\fw.ofw", "\\\\server\\share\\fw.ofw"},
                      PathCase{"Utf8Kept",
                               "C:\\Pr\xc3\xbc"
                               "fung\\fw.ofw",
                               "C:\\Pr\xc3\xbc"
                               "fung\\fw.ofw"},
                      PathCase{"NotAHexPairAfterX", "C:\\xampp\\fw.syx", "C:\\xampp\\fw.syx"},
                      PathCase{"HexPairAfterX", "C:\\x64\\fw.syx", "C:\\\\x64\\fw.syx"},
                      PathCase{"EscapeAfterASeparator", "C:\\\x1b[2J", "C:\\\\\\x1b[2J"},
                      PathCase{"LineEndAsHex", "C:\\a\nb", "C:\\a\\x0ab"},
                      PathCase{"NotUtf8", "C:\\caf\xe9", "C:\\caf\\xe9"},
                      PathCase{"C1ControlAfterASeparator", "C:\\\xc2\x85", "C:\\\\\\xc2\\x85"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Every string of up to five characters drawn from the ones that could make
// two texts look alike (backslash, "x", hex digits, a control byte, a byte
// that is not UTF-8, a line end) shows differently from every other, in
// both rules.
TEST(ShownTexts, NoTwoLookAlike) {
    // The length is given so that it covers seven single characters: the backslash, "x", "a", "4",
    // and the bytes 0x1b, 0xe9 and 0x0a.
    const std::string alphabet = std::string("\\xa4\x1b\xe9\n", 7);
    std::vector<std::string> all{""};
    // Each round extends the strings of the previous length, which lie in all[from, to), by each
    // character. Round one turns the empty string into 7 strings, round two turns those into 49,
    // and after round five there are 1+7+49+343+2401+16807 = 19608.
    for (std::size_t length = 1, from = 0; length <= 5; ++length) {
        // Taken before the inner loops append, or the round would go on to extend its own new
        // strings and never end. Indexes are used because push_back can move the elements.
        const std::size_t to = all.size();
        for (std::size_t i = from; i < to; ++i)
            for (const char c : alphabet)
                all.push_back(all[i] + c);
        from = to;
    }
    // Both functions must have the same signature, or the list's element type can't be deduced.
    for (const auto& rule : {shownText, shownWindowsPath}) {
        // Keyed by the shown text and started afresh for each rule, as the two rules may well show
        // different texts alike.
        std::map<std::string, std::string> seen;
        for (const std::string& text : all) {
            // emplace keeps the earlier entry when the key is taken, so `at` then points to the
            // first text with this form and the message can name both.
            const auto [at, fresh] = seen.emplace(rule(text), text);
            EXPECT_TRUE(fresh) << hexOf(text) << " and " << hexOf(at->second) << " both show as "
                               << at->first;
        }
    }
}

struct JsonCase {
    const char* name;
    std::string bytes;
    std::string json; // the object {"v": ...}
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonText : public ::testing::TestWithParam<JsonCase> {};

// The exact comparison also settles when "v_hex" appears: it is there for bytes that are not UTF-8
// and absent otherwise, even when the text holds control characters.
TEST_P(JsonText, IsValidUtf8WithTheExactBytesBesideIt) {
    const std::string json = JsonObject().text("v", GetParam().bytes).str();
    EXPECT_EQ(json, GetParam().json);
    std::string why;
    EXPECT_TRUE(isJson(json, why)) << why;
}

// ef bf bd is U+FFFD, the replacement character, and one stands for each bad byte: the cut-off e2
// 99 gives two. Since different bad bytes all turn into the same character, "v_hex" carries the
// whole text, good bytes included: "x" and e2 99 become 78e299.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(
        JsonCase{"Utf8AsItIs", "Gr\xc3\xbc\xc3\x9f", "{\"v\":\"Gr\xc3\xbc\xc3\x9f\"}"},
        JsonCase{"ControlsEscaped", "a\n\x1b\x7f", "{\"v\":\"a\\n\\u001b\\u007f\"}"},
        JsonCase{"EachBadByteReplaced", "Caf\xe9 \xff\xfe",
                 "{\"v\":\"Caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\",\"v_hex\":"
                 "\"436166e920fffe\"}"},
        JsonCase{"CutShortAtTheEnd", "x\xe2\x99",
                 "{\"v\":\"x\xef\xbf\xbd\xef\xbf\xbd\",\"v_hex\":\"78e299\"}"},
        JsonCase{"Surrogate", "\xed\xa0\x80",
                 "{\"v\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"v_hex\":\"eda080\"}"}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// info: names and headers on the terminal and in JSON

struct InfoBytesCase {
    const char* name;
    std::string file;      // the file's name in the scratch folder
    std::string header;    // the container's header bytes
    std::string shownFile; // the name as the terminal shows it
    std::string shownHeader;
};

void PrintTo(const InfoBytesCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoBytes : public ::testing::TestWithParam<InfoBytesCase> {};

// Runs `info` on one container twice, as text and as JSON. The file is created under the case's
// own name, so the file system has to accept line ends, escape bytes and bytes that are not UTF-8
// in names.
TEST_P(InfoBytes, TerminalShowsThemEscapedAndJsonStaysValid) {
    const InfoBytesCase& c = GetParam();
    ScratchDir dir;
    const std::string path =
        dir.write(c.file, makeContainer(c.header, sysexStream({3, 5}), testFirmwareKey()));

    const FlashRun text = runFlashWith({"info", path});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(rawByteIn(text.out), "");
    // The first line is the file's path. Only the name is given in escaped form, so the scratch
    // folder's own path must hold nothing that needs escaping.
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), dir.path(c.shownFile));
    EXPECT_EQ(field(text.out, "header:"), c.shownHeader);
    // Every line is one of the known fields: none was forged by a header.
    std::istringstream lines(text.out);
    std::string line;
    // Skips the path line, which is not indented like the fields.
    std::getline(lines, line);
    std::size_t fields = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        ++fields;
    }
    // The indent check alone would miss HeaderForgingALine, whose second line starts with two
    // spaces just as a field does. Printed raw, it would make this count 11.
    EXPECT_EQ(fields, 10u);

    const FlashRun json = runFlashWith({"info", "--json", path});
    EXPECT_EQ(json.status, 0) << json.err;
    std::string why;
    EXPECT_TRUE(isJson(json.out, why)) << why << "\n" << json.out;
    // Worked out from the raw input, so the comparisons below go both ways: the hex field must be
    // present for bad bytes and absent for good ones. For the file it covers the whole path, not
    // just the name.
    const bool fileBad = !isUtf8Text(path), headerBad = !isUtf8Text(c.header);
    EXPECT_EQ(json.out.find("\"file_hex\":\"" + hexOf(path) + "\"") != std::string::npos, fileBad);
    EXPECT_EQ(json.out.find("\"header_hex\":\"" + hexOf(c.header) + "\"") != std::string::npos,
              headerBad);
}

// In NameWithAnEscape the bytes from ESC ] 0 ; to BEL are the sequence that sets a terminal's
// window title.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoBytes,
    ::testing::Values(
        InfoBytesCase{"Plain", "fw.ofw", "Orvik 2.1", "fw.ofw", "Orvik 2.1"},
        InfoBytesCase{"HeaderForgingALine", "fw.ofw", "2.1\n  stream:           well formed",
                      "fw.ofw", "2.1\\n  stream:           well formed"},
        InfoBytesCase{"HeaderClearingTheScreen", "fw.ofw", "\x1b[2J\x1b[H\x07", "fw.ofw",
                      "\\x1b[2J\\x1b[H\\x07"},
        InfoBytesCase{"HeaderNotUtf8", "fw.ofw", "Caf\xe9 \xff", "fw.ofw", "Caf\\xe9 \\xff"},
        InfoBytesCase{"NameWithALineEnd", "a\nb.ofw", "H", "a\\nb.ofw", "H"},
        InfoBytesCase{"NameWithAnEscape", "\x1b]0;x\x07.ofw", "H", "\\x1b]0;x\\x07.ofw", "H"},
        InfoBytesCase{"NameNotUtf8", "caf\xe9.ofw", "Caf\xe9", "caf\\xe9.ofw", "Caf\\xe9"},
        InfoBytesCase{"NameUtf8", "Gr\xc3\xbc\xc3\x9f.ofw", "Gr\xc3\xbc\xc3\x9f",
                      "Gr\xc3\xbc\xc3\x9f.ofw", "Gr\xc3\xbc\xc3\x9f"}),
    [](const ::testing::TestParamInfo<InfoBytesCase>& info) { return info.param.name; });

TEST(InfoBytesErrors, AFileThatCannotBeReadIsNamedSafelyToo) {
    ScratchDir dir;
    // Only the path is built and no file is written, so the read has to fail.
    const std::string missing = dir.path("gone\x1b[2J\xff.syx");
    const FlashRun text = runFlashWith({"info", missing});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(rawByteIn(text.out), "");
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), dir.path("gone\\x1b[2J\\xff.syx"));
    const FlashRun json = runFlashWith({"info", "--json", missing});
    std::string why;
    // Checked line by line, as the output may hold several events. The error has to be the last of
    // them.
    EXPECT_TRUE(isJsonLines(json.out, why)) << why;
    EXPECT_EQ(lastLine(json.out).rfind("{\"event\":\"error\",\"status\":1,", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"file_hex\":\"" + hexOf(missing) + "\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// pack and unpack

struct HeaderCase {
    const char* name;
    std::string header;
    // Part of the expected error. The position counts bytes from 0, so the line end in "2.1\n" is
    // at byte 3.
    const char* said;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class PackHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PackHeader, AControlCharacterIsRefusedAndNothingWritten) {
    ScratchDir dir;
    const std::string in = dir.write("in.syx", sysexStream({3}));
    const FlashRun run =
        runFlashWith({"pack", in, "--header", GetParam().header, "-o", dir.path("fw.ofw")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    EXPECT_EQ(rawByteIn(run.err), "");
    // The input is still the only file in the folder, so the refusal left neither an output nor a
    // partial file behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.syx"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackHeader,
    ::testing::Values(HeaderCase{"LineEnd", "2.1\nstream: fine",
                                 "control character (\\n at byte 3)"},
                      HeaderCase{"CarriageReturn", "2.1\r", "control character (\\r at byte 3)"},
                      HeaderCase{"Escape", "\x1b[2J", "control character (\\x1b at byte 0)"},
                      HeaderCase{"Bell", "a\x07", "control character (\\x07 at byte 1)"},
                      HeaderCase{"Tab", "a\tb", "control character (\\t at byte 1)"},
                      HeaderCase{"Delete", "ab\x7f", "control character (\\x7f at byte 2)"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The three runs build on each other: unpack reads what pack wrote, and the last run needs the
// file that the first unpack left. That is why the first two statuses are asserted, which stops
// the test there if one fails.
TEST(PackAndUnpackSay, NamesAndHeadersEscaped) {
    ScratchDir dir;
    const Bytes plain = sysexStream({3});
    const std::string size = std::to_string(plain.size());
    const std::string in = dir.write("in\x1b[2J.syx", plain);
    const std::string out = dir.path("out\xff.ofw");
    // Unlike a control character, a header byte that is not UTF-8 is accepted by pack. It is
    // escaped only in the messages.
    const FlashRun pack = runFlashWith({"pack", in, "--header", "Caf\xe9", "-o", out});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "Wrote " + dir.path("out\\xff.ofw") + ": header \"Caf\\xe9\", " + size +
                            " bytes of stream in 1 message.\n");
    const FlashRun unpack = runFlashWith({"unpack", out, "-o", dir.path("back\n.syx")});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    EXPECT_EQ(unpack.err, "Wrote " + dir.path("back\\n.syx") + ": " + size +
                              " bytes of stream, header \"Caf\\xe9\".\n");
    // The same command again: the output now exists, so it is refused, and the error has to escape
    // the name as well.
    const FlashRun again = runFlashWith({"unpack", out, "-o", dir.path("back\n.syx")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(rawByteIn(again.err), "");
    EXPECT_NE(again.err.find("back\\n.syx exists already"), std::string::npos) << again.err;
}

// ---------------------------------------------------------------------------
// send: the plan and the report

class SendBytes : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake's state outlives a single test, so it is reset before this test's ports are
        // set. The odd port is listed first, which makes it the one that "--port 1" picks.
        fakemidi::reset();
        fakemidi::setPorts({kOddPort, "Plain:In"});
    }
    void TearDown() override { EXPECT_EQ(fakemidi::state().live, 0) << "an output object leaked"; }
    // A clear-screen, a byte that is not UTF-8, a right-to-left override and a line end.
    const std::string kOddPort = "Synth\x1b[2J\xff:In\xe2\x80\xae\n1) Fake";
    // With its line end printed raw, the name would put "1) Fake" on a line of its own, like
    // another entry in the port list.
    const std::string kOddPortShown = "Synth\\x1b[2J\\xff:In\\xe2\\x80\\xae\\n1) Fake";
    ScratchDir dir;
    PrivateLockFolder locks;
};

TEST_F(SendBytes, PlanAndReportShowNamesEscaped) {
    const Bytes plain = sysexStream({3, 4});
    const std::string size = std::to_string(plain.size());
    const std::string file = dir.write("fw\x1b[1A\xe9.syx", plain);
    const FlashRun dry = runFlashWith({"send", file, "--port", "1", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(rawByteIn(dry.out), "");
    EXPECT_EQ(rawByteIn(dry.err), "");
    // rfind with position 0 matches only at the very start, so the plan has to be the first thing
    // printed.
    EXPECT_EQ(dry.out.rfind("Plan: " + dir.path("fw\\x1b[1A\\xe9.syx") + ": " + size + " bytes", 0),
              0u)
        << dry.out;
    // The line ends on both sides make this a whole line, so nothing may follow the escaped name.
    EXPECT_NE(dry.out.find("\n  1) " + kOddPortShown + "\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("\n" + kOddPortShown + ": sent 0 of " + size + " bytes, dry run"),
              std::string::npos)
        << dry.out;

    // The real send reports its progress on the error stream, whereas the dry run's report was
    // looked for in the standard output.
    const FlashRun sent = runFlashWith({"send", file, "--port", "1"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(rawByteIn(sent.out), "");
    EXPECT_EQ(rawByteIn(sent.err), "");
    EXPECT_NE(sent.err.find("\n" + kOddPortShown + ": sent " + size + "/" + size + " bytes"),
              std::string::npos)
        << sent.err;

    // A port named wrongly is echoed safely, with the list.
    const FlashRun unknown = runFlashWith({"send", file, "--port", "Piano\x1b[2J"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(rawByteIn(unknown.err), "");
    EXPECT_NE(unknown.err.find("'Piano\\x1b[2J'"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("\n  1) " + kOddPortShown + "\n"), std::string::npos) << unknown.err;
}

TEST_F(SendBytes, JsonEventsAreValidWithTheExactBytesBeside) {
    const std::string file = dir.write("fw\xe9.syx", sysexStream({3, 4}));
    const FlashRun run = runFlashWith({"send", file, "--port", "1", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::size_t events = 0;
    while (std::getline(lines, line)) {
        // Declared inside the loop so that a reason from one line can't turn up in the message for
        // a later one.
        std::string why;
        EXPECT_TRUE(isJson(line, why)) << why << ": " << line;
        ++events;
    }
    EXPECT_EQ(events, 7u) << run.out;
    // Three places carry odd bytes, each with its own hex field: the file's path, the port's name
    // in the list, and the port named by an event.
    EXPECT_NE(run.out.find("\"file_hex\":\"" + hexOf(file) + "\""), std::string::npos);
    EXPECT_NE(run.out.find("\"name_hex\":\"" + hexOf(kOddPort) + "\""), std::string::npos);
    EXPECT_NE(run.out.find("\"port_hex\":\"" + hexOf(kOddPort) + "\""), std::string::npos);

    const FlashRun ports = runFlashWith({"ports", "--json"});
    std::string why;
    EXPECT_TRUE(isJsonLines(ports.out, why)) << why;
    EXPECT_NE(ports.out.find("\"name_hex\":\"" + hexOf(kOddPort) + "\""), std::string::npos);
    const FlashRun listed = runFlashWith({"ports"});
    // Compared whole: two ports give exactly two lines, where a raw line end in the first name
    // would give three.
    EXPECT_EQ(listed.out, "1) " + kOddPortShown + "\n2) Plain:In\n");
}

} // namespace
