// Choosing and loading firmware files through the real Browse handler.

#include "tests/window/GuiTestSupport.h"

#include <wx/arrstr.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>

#include <filesystem>
#include <functional>

#include "midi/service/MidiService.h"
#include "tests/support/FileChange.h"
#include "tests/window/RefusedFiles.h"

namespace {

// Each alert text ends in ": " because the tests append the file's path to it before comparing, as
// in `c.alert + bad`.
const char kTooLarge[] = "ERROR: File is too large\n: ";
const char kTooLong[] = "ERROR: A message in this file is too long for the MIDI service\n: ";
const char kChanged[] = "ERROR: The file changed while it was read\n: ";

// A plain stream of `messages` SysEx messages of `bodySize` data bytes each.
Bytes stream(int messages, int bodySize = 5) {
    // The parentheses matter: they ask for `messages` copies of `bodySize`. With braces, stream(3,
    // 20) would become a list of two messages, with body sizes 3 and 20.
    return sysexStream(std::vector<std::size_t>(static_cast<std::size_t>(messages),
                                                static_cast<std::size_t>(bodySize)));
}

// Every test gets its own window, prompt stub and scratch directory. Files go into `dir`, `load`
// sends a path through the Browse handler, and the test then reads the window's fields and labels.
class FileLoad : public ::testing::Test {
protected:
    // The fake MIDI state is reset before the window is built, so nothing left by an earlier test
    // can reach the new window.
    void SetUp() override {
        fakemidi::reset();
        w = makeWindow({"Synth"});
    }
    // Loads `path` and answers the one alert `alertText` names, if any.
    void load(const std::string& path, const std::string& alertText = "") {
        // An empty `alertText` means the load should raise no dialog, so no expectation is set up
        // and a dialog that did appear would not be answered here.
        if (alertText.empty()) {
            browse(*w, prompt, path);
        } else {
            // wxTEST_DIALOG fails the test when the expected alert does not appear. FromUTF8 gives
            // an empty string for malformed input, so the alert text, path included, has to be
            // valid UTF-8.
            wxTEST_DIALOG(browse(*w, prompt, path),
                          ExpectAlert(wxString::FromUTF8(alertText), w.get()));
        }
    }
    // Holds nothing until SetUp fills it; the tests use it as a pointer.
    Window w;
    // Records one entry in `requests` for each time the user would have been asked, in order, so a
    // test can check what an earlier prompt was given.
    PromptStub prompt;
    ScratchDir dir;
};

// ---------------------------------------------------------------------------
// The prompt

TEST_F(FileLoad, AsksWithTheFirmwareFiltersAndRemembersTheTypeChosenLast) {
    // Three loads are needed because a choice shows up only in the request after it: a.syx sets
    // the default of the second request, b.ofw that of the third.
    const std::string syx = dir.write("a.syx", stream(1));
    const std::string ofw = dir.write("b.ofw", makeContainer("H", stream(1)));
    load(syx);
    load(ofw);
    load(syx);
    // Stops here if a prompt was skipped, since the lines below index requests 0 to 2.
    ASSERT_EQ(prompt.requests.size(), 3u);
    const FilePromptRequest& r = prompt.requests[0];
    EXPECT_EQ(r.message, "Select the file to load");
    EXPECT_TRUE(r.defaultPath.empty());
    EXPECT_TRUE(r.defaultFileName.empty());
    // The toolkit's pattern for every file: * on GTK, *.* on Windows.
    const wxString all = wxFileSelectorDefaultWildcardStr;
    // The wildcard alternates description and pattern, separated by bars: three filters make six
    // parts, and the pattern list of filter n is part 2n + 1.
    EXPECT_EQ(r.wildcard, "Orvik Firmware file (*.OFW)|*.ofw;*.OFW|System Exclusive (*.SYX)|"
                          "*.syx;*.SYX|All files (" +
                              all + ")|" + all);
    // GTK matches each pattern case-sensitively: a filter lists a name when
    // one of its patterns matches it.
    const wxArrayString parts = wxSplit(r.wildcard, '|');
    ASSERT_EQ(parts.size(), 6u);
    // Filter 1 reads parts[3], "*.syx;*.SYX". DUMP.SYX fails the first pattern and matches the
    // second, so it is listed; OUT.OFW fails both.
    const auto listedBy = [&](std::size_t filter, const char* name) {
        for (const wxString& pattern : wxSplit(parts[2 * filter + 1], ';'))
            if (wxMatchWild(pattern, name))
                return true;
        return false;
    };
    struct Listing {
        std::size_t filter;
        const char* name;
        bool listed;
    };
    // Both spellings of each extension are tried, along with a name of the other type, so a
    // pattern that is too wide fails as well as one that is too narrow.
    for (const Listing& c :
         {Listing{0, "OUT.OFW", true}, Listing{0, "out.ofw", true}, Listing{0, "out.syx", false},
          Listing{1, "DUMP.SYX", true}, Listing{1, "dump.syx", true}, Listing{1, "OUT.OFW", false}})
        EXPECT_EQ(listedBy(c.filter, c.name), c.listed) << c.name;
    EXPECT_EQ(r.flags, wxFD_OPEN | wxFD_CHANGE_DIR | wxFD_PREVIEW);
    // The sum of the three flags: 1 for open, 128 for changing directory and 256 for the preview.
    // The number also catches a flag whose value differs.
    EXPECT_EQ(r.flags, 385);
    EXPECT_EQ(r.parent, w.get());
    // The extension of the file chosen before each request.
    EXPECT_EQ(prompt.requests[1].defaultExtension, "syx");
    EXPECT_EQ(prompt.requests[2].defaultExtension, "ofw");
}

// A complete, sendable state is built first, with a file loaded and a port chosen, so that any
// part the cancelled prompt disturbed would show.
TEST_F(FileLoad, CancelChangesNothing) {
    const std::string syx = dir.write("a.syx", stream(2));
    load(syx);
    ASSERT_TRUE(choosePort(*w, 0));
    // Read after the port is chosen, so that only the cancelled prompt lies between the two
    // readings of the label.
    const std::string status = labelOf(w->lblStatus);
    // An empty path makes the stub answer as if the prompt had been cancelled.
    load("");
    EXPECT_EQ(w->txtFile->GetValue().utf8_string(), syx);
    EXPECT_EQ(labelOf(w->lblStatus), status);
    EXPECT_EQ(payloadOf(*w), stream(2));
    EXPECT_TRUE(w->btnSend->IsEnabled());
    // This is the default passed to the cancelled prompt itself; it still comes from a.syx, the
    // last file chosen.
    EXPECT_EQ(prompt.requests.back().defaultExtension, "syx");
}

// ---------------------------------------------------------------------------
// Files that load

struct GoodCase {
    // Also becomes the last part of the test's name, so it has to be unique in the table and made
    // of characters GoogleTest accepts there.
    const char* name;
    // Makes the file in the scratch directory; returns its path.
    std::function<std::string(const ScratchDir&)> make;
    // The whole status label expected after the load, not just a part of it.
    std::string status;
    // The bytes expected in memory. For a container this is the body as it was given to
    // makeContainer, without the header field.
    Bytes payload;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

// FileLoad already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Loads : public FileLoad, public ::testing::WithParamInterface<GoodCase> {};

// Checks that the fields, the label and the gauge all agree about one load. The gauge's range is
// the payload size, and its value starts at 0.
TEST_P(Loads, PayloadStatusAndGauge) {
    const GoodCase& c = GetParam();
    const std::string path = c.make(dir);
    load(path);
    EXPECT_EQ(w->txtFile->GetValue().utf8_string(), path);
    EXPECT_EQ(std::string(w->filePath), path);
    EXPECT_EQ(payloadOf(*w), c.payload);
    EXPECT_EQ(w->fileLen, static_cast<std::int32_t>(c.payload.size()));
    // Must hold for an empty payload too, because the next check reads the buffer. The buffer
    // needs fileLen + 1 bytes: with a size of 0, fileData[0] is the closing zero.
    ASSERT_NE(w->fileData, nullptr);
    EXPECT_EQ(w->fileData[w->fileLen], 0) << "no closing zero";
    EXPECT_EQ(labelOf(w->lblStatus), c.status);
    EXPECT_EQ(w->gaugeProgress->GetRange(), w->fileLen);
    EXPECT_EQ(w->gaugeProgress->GetValue(), 0);
}

// The payload shared by both tables. Several refused cases insert bytes at fixed offsets into it,
// so changing the message count or body size means working out those offsets again.
const Bytes kPlain = stream(3, 20);
// One message of the given length, as long as the JACK backend carries and one more.
Bytes oneMessage(std::size_t length) {
    // Needs a length of at least 2, so that the start and end bytes have separate places.
    // oneMessage(4) gives F0 11 11 F7; the filler 0x11 is below 0x80, as SysEx data must be.
    Bytes m(length, 0x11);
    m.front() = 0xF0;
    m.back() = 0xF7;
    return m;
}
// Exactly at the limit and therefore accepted; the refused table uses a message one byte longer.
const Bytes kLargest = oneMessage(kJackMaxMessage);

// kPlain with `bytes` put in at `at`.
Bytes plainWith(std::size_t at, const Bytes& bytes) {
    // Works on a copy, so kPlain stays intact for the other cases. `at` may equal the size, which
    // appends, but must not exceed it.
    Bytes b = kPlain;
    b.insert(b.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    return b;
}
// Has to stay below kPlain, since objects in one file are initialized in the order they are
// defined.
const std::string kPlainSize = std::to_string(kPlain.size());

// A plain file reports "OK" in the status, while a container reports its header text. The writers
// also choose the file name, because the extension decides which way the file is read.
INSTANTIATE_TEST_SUITE_P(
    Files, Loads,
    ::testing::Values(
        GoodCase{"SysexDump", [](const ScratchDir& d) { return d.write("dump.syx", kPlain); },
                 "File: OK. Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"Container",
                 [](const ScratchDir& d) {
                     return d.write("fw.ofw", makeContainer("Orvik FW 2.0", kPlain));
                 },
                 "File: Orvik FW 2.0. Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"HeaderStartingWithZero",
                 [](const ScratchDir& d) {
                     Bytes c = makeContainer("", kPlain);
                     c[1] = 'x'; // after the first zero: not shown
                     return d.write("fw.ofw", c);
                 },
                 "File: . Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"HeaderWithNoZero",
                 [](const ScratchDir& d) {
                     // 64 characters fill the header field completely, so no zero ends the text
                     // and reading must stop at the field's edge instead of running into the body.
                     return d.write("fw.ofw", makeContainer(std::string(64, 'H'), kPlain));
                 },
                 "File: " + std::string(64, 'H') + ". Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"HeaderNotUtf8",
                 [](const ScratchDir& d) {
                     // 0xE9 followed by a space is not a valid UTF-8 sequence, and 0xFF never
                     // occurs in UTF-8. Each such byte is shown as a visible escape, and the rest
                     // of the text is kept.
                     return d.write("fw.ofw", makeContainer("Caf\xe9 \xff", kPlain));
                 },
                 "File: Caf\\xe9 \\xff. Size: " + kPlainSize + " bytes.", kPlain},
        // A header cannot break the status line or push the size out of it.
        GoodCase{"HeaderWithControls",
                 [](const ScratchDir& d) {
                     // Newline and carriage return get their short escapes, while 0x1B and 0x7F
                     // are written in hexadecimal. The printable "[2J" passes through unchanged.
                     return d.write("fw.ofw", makeContainer("A\nB\x1b[2J\r\x7f", kPlain));
                 },
                 "File: A\\nB\\x1b[2J\\r\\x7f. Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"LongestHeaderAllEscaped",
                 [](const ScratchDir& d) {
                     // 63 bytes leave room for one closing zero in the field. Each byte grows to
                     // four characters, so the label has to carry 252 characters of header and
                     // still show the size.
                     return d.write("fw.ofw", makeContainer(std::string(63, '\x1b'), kPlain));
                 },
                 "File: " +
                     [] {
                         std::string s;
                         for (int i = 0; i < 63; ++i)
                             s += "\\x1b";
                         return s;
                     }() +
                     ". Size: " + kPlainSize + " bytes.",
                 kPlain},
        GoodCase{"HeaderUtf8",
                 [](const ScratchDir& d) {
                     // Valid UTF-8, here two characters of two bytes each, has to reach the label
                     // without being escaped.
                     return d.write("fw.ofw", makeContainer("Gr\xc3\xbc\xc3\x9f", kPlain));
                 },
                 "File: Gr\xc3\xbc\xc3\x9f. Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"ContainerOfOnlyAHeader",
                 [](const ScratchDir& d) { return d.write("fw.ofw", headerField("Hdr")); },
                 "File: Hdr. Size: 0 bytes.", Bytes{}},
        GoodCase{"UpperCaseExtension",
                 [](const ScratchDir& d) {
                     return d.write("FIRMWARE.OFW", makeContainer("Up", kPlain));
                 },
                 "File: Up. Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"OfwOnlyInAFolderName",
                 [](const ScratchDir& d) {
                     // The folder has to exist before the file is written into it. Its name ends
                     // in .ofw, but the file's own extension decides, so the bytes load as a plain
                     // dump.
                     std::filesystem::create_directory(d.path("x.ofw"));
                     return d.write("x.ofw/plain.syx", kPlain);
                 },
                 "File: OK. Size: " + kPlainSize + " bytes.", kPlain},
        GoodCase{"EmptyDump", [](const ScratchDir& d) { return d.write("empty.syx", {}); },
                 "File: OK. Size: 0 bytes.", Bytes{}},
        GoodCase{"MessageWithoutData",
                 [](const ScratchDir& d) {
                     return d.write("bare.syx", {0xF0, 0xF7});
                 },
                 "File: OK. Size: 2 bytes.", Bytes{0xF0, 0xF7}},
        GoodCase{"LargestMessageJackCarries",
                 [](const ScratchDir& d) { return d.write("big.syx", kLargest); },
                 "File: OK. Size: 16379 bytes.", kLargest},
        GoodCase{"NonAsciiPath",
                 [](const ScratchDir& d) {
                     return d.write("Firmware \xc3\xa9t\xc3\xa9 \xe2\x99\xab.syx", kPlain);
                 },
                 "File: OK. Size: " + kPlainSize + " bytes.", kPlain}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files that are refused

class Refuses : public FileLoad, public ::testing::WithParamInterface<BadCase> {};

// Loads a good file, then tries the bad one, and requires the window to be left as the good file
// made it, down to being able to send it.
TEST_P(Refuses, WithAnAlertAndTheGoodPayloadKept) {
    const BadCase& c = GetParam();
    const std::string good = dir.write("good.syx", kPlain);
    load(good);
    ASSERT_TRUE(choosePort(*w, 0));
    ASSERT_TRUE(w->btnSend->IsEnabled());
    const std::string status = labelOf(w->lblStatus);

    const std::string bad = c.make(dir);
    {
        // The change is armed only within this block, so it affects the bad load and not the good
        // one before it.
        ChangeWhileRead change(c.whileRead, ReadMoment::BeforeRead);
        // Some cases need special conditions around the load, such as running without root's
        // access rights. They receive the load as a callback and run it themselves.
        if (c.runLoad) {
            c.runLoad(dir, [&] { load(bad, c.alert + bad); });
        } else {
            load(bad, c.alert + bad);
        }
        // Confirms that the file was altered exactly once when the case asks for it, and not at
        // all otherwise, so the alert can be put down to the intended cause.
        EXPECT_EQ(change.changes(), c.whileRead == FileChange::None ? 0 : 1);
    }

    EXPECT_EQ(payloadOf(*w), kPlain);
    EXPECT_EQ(w->fileLen, static_cast<std::int32_t>(kPlain.size()));
    EXPECT_EQ(w->gaugeProgress->GetRange(), w->fileLen);
    EXPECT_EQ(labelOf(w->lblStatus), status);
    EXPECT_TRUE(w->btnSend->IsEnabled());
    // The path shown is the payload's, the one SEND MIDI sends.
    EXPECT_EQ(w->txtFile->GetValue().utf8_string(), good);
    EXPECT_EQ(std::string(w->filePath), good);
    EXPECT_FALSE(w->txtFile->IsEditable());

    // Still sendable: the good payload goes out whole.
    ASSERT_TRUE(click(w->btnSend));
    // Sending advances by ticks, so it has to run to its end before the sent messages are
    // collected.
    tickUntilIdle(*w);
    // Joining the messages in the order sent and comparing with kPlain catches a lost, repeated,
    // shortened or reordered message.
    Bytes sent;
    for (const Bytes& m : sentMessages())
        sent.insert(sent.end(), m.begin(), m.end());
    EXPECT_EQ(sent, kPlain);
}

// The table, and after it the files that only POSIX can make.
std::vector<BadCase> refusedCases() {
    std::vector<BadCase> cases{
        BadCase{"Missing", [](const ScratchDir& d) { return d.path("missing.syx"); }, kOpenFailed},
        BadCase{"Directory",
                [](const ScratchDir& d) {
                    std::filesystem::create_directory(d.path("folder.syx"));
                    return d.path("folder.syx");
                },
                kOpenFailed},
        BadCase{"TextFileNamedSyx",
                [](const ScratchDir& d) {
                    const std::string t = "Firmware notes\nversion 2\n";
                    return d.write("notes.syx", Bytes(t.begin(), t.end()));
                },
                kNotValid},
        BadCase{"ContainerMadeWithAnotherKey",
                [](const ScratchDir& d) {
                    // Crypt changes its buffer in place, so it works on a copy of kPlain. The
                    // header field is added afterwards and stays readable; only the body fails to
                    // turn back into SysEx.
                    Bytes body = kPlain;
                    std::string key = "AnotherKeyEntire";
                    MainWindow::Crypt(reinterpret_cast<char*>(body.data()), body.size(), &key[0],
                                      key.size());
                    Bytes c = headerField("Other");
                    c.insert(c.end(), body.begin(), body.end());
                    return d.write("other.ofw", c);
                },
                kNotValid},
        BadCase{"BytesBeforeTheFirstMessage",
                [](const ScratchDir& d) { return d.write("lead.syx", plainWith(0, {0x00})); },
                kNotValid},
        BadCase{"JunkBetweenMessages",
                [](const ScratchDir& d) { return d.write("junk.syx", plainWith(23, {0x41})); },
                kNotValid},
        BadCase{"StatusByteInsideAMessage",
                [](const ScratchDir& d) { return d.write("status.syx", plainWith(5, {0x90})); },
                kNotValid},
        BadCase{"StartInsideAMessage",
                [](const ScratchDir& d) { return d.write("start.syx", plainWith(5, {0xF0})); },
                kNotValid},
        BadCase{"EndsWithoutEndOfExclusive",
                [](const ScratchDir& d) {
                    // Offset 69 is meant to be the end of kPlain, so the added F0 opens a message
                    // that no F7 closes.
                    return d.write("open.syx", plainWith(69, {0xF0, 1}));
                },
                kNotValid},
        BadCase{"OnlyEndOfExclusive",
                [](const ScratchDir& d) {
                    return d.write("f7.syx", {0xF7, 0xF7});
                },
                kNotValid},
        BadCase{"MessageTooLongForTheBackend",
                [](const ScratchDir& d) {
                    // Valid messages come first, so this also shows that one overlong message
                    // refuses the whole file rather than just that message.
                    Bytes b = kPlain;
                    const Bytes big = oneMessage(kJackMaxMessage + 1);
                    b.insert(b.end(), big.begin(), big.end());
                    return d.write("long.syx", b);
                },
                kTooLong},
        BadCase{"ContainerOf1Byte", [](const ScratchDir& d) { return d.write("one.ofw", {0x41}); },
                kNotValid},
        BadCase{"ContainerOf63Bytes",
                [](const ScratchDir& d) { return d.write("short.ofw", Bytes(63, 0x41)); },
                kNotValid},
        BadCase{"EmptyContainer", [](const ScratchDir& d) { return d.write("empty.ofw", {}); },
                kNotValid},
        BadCase{"LargerThanACount",
                [](const ScratchDir& d) {
                    // Sparse: 2 GiB on paper, no disk used.
                    const std::string p = d.write("huge.syx", {});
                    // 2^31 is 2147483648, one more than the largest value of the signed 32-bit
                    // length the window keeps.
                    std::filesystem::resize_file(p, std::uintmax_t{1} << 31);
                    return p;
                },
                kTooLarge},
        BadCase{"PathLongerThanTheBuffer",
                [](const ScratchDir& d) {
                    std::string p = d.dir();
                    // Each level adds 61 characters, and the loop ends at 520 or more, beyond the
                    // 511-byte path that still loads. Levels are created one by one because
                    // create_directory does not make parents.
                    while (p.size() < 520) {
                        p += "/" + std::string(60, 'd');
                        std::filesystem::create_directory(p);
                    }
                    const std::string file = p + "/f.syx";
                    std::FILE* f = std::fopen(file.c_str(), "wb");
                    EXPECT_NE(f, nullptr);
                    // An ASSERT macro cannot be used in a function that returns a value, so the
                    // null case is guarded by hand after the EXPECT.
                    if (f) {
                        std::fwrite(kPlain.data(), 1, kPlain.size(), f);
                        std::fclose(f);
                    }
                    return file;
                },
                kOpenFailed},
        BadCase{"GrownWhileRead", [](const ScratchDir& d) { return d.write("grown.syx", kPlain); },
                kChanged, FileChange::Grow},
        BadCase{
            "ContainerGrownWhileRead",
            [](const ScratchDir& d) { return d.write("grown.ofw", makeContainer("G", kPlain)); },
            kChanged, FileChange::Grow}};
    // The loop variable is a non-const reference so that each case can be moved out of the
    // temporary vector, which lives until the loop ends.
    for (BadCase& c : posixRefusedCases(kPlain))
        cases.push_back(std::move(c));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, Refuses, ::testing::ValuesIn(refusedCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             return std::string(info.param.name);
                         });

// With no good file loaded before, two refusals in a row, one for content and one for opening,
// must leave the path, the length and the button as they were at the start.
TEST_F(FileLoad, PathFieldIsReadOnlyAndStaysEmptyUntilAFileLoads) {
    EXPECT_FALSE(w->txtFile->IsEditable());
    EXPECT_TRUE(w->txtFile->HasFlag(wxTE_READONLY));
    const std::string text = "Firmware notes\n";
    const std::string notes = dir.write("notes.syx", Bytes(text.begin(), text.end()));
    load(notes, kNotValid + notes);
    load(dir.path("missing.syx"), kOpenFailed + dir.path("missing.syx"));
    EXPECT_EQ(w->txtFile->GetValue(), "");
    EXPECT_EQ(std::string(w->filePath), "");
    EXPECT_EQ(w->fileLen, 0);
    EXPECT_FALSE(w->btnSend->IsEnabled());
}

// The counterpart of PathLongerThanTheBuffer: the longest path that fits must load whole, and the
// stored copy must not be cut.
TEST_F(FileLoad, PathOfExactly511BytesStillLoads) {
    std::string p = dir.dir();
    // Grow to a file path of exactly 511 bytes: the buffer's limit with its zero.
    while (p.size() + 1 + 60 + 6 < 511) {
        p += "/" + std::string(60, 'd');
        std::filesystem::create_directory(p);
    }
    // The loop stops with a directory path of 444 to 504 characters, leaving 6 to 66 for the name.
    // From a 24-character directory, seven levels give 451, so the name gets 59: 55 letters and
    // ".syx", and 451 + 1 + 59 = 511.
    const std::size_t nameLen = 511 - p.size() - 1;
    const std::string file = p + "/" + std::string(nameLen - 4, 'f') + ".syx";
    // Guards the arithmetic above: a path of another length would no longer test the limit.
    ASSERT_EQ(file.size(), 511u);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kPlain.data(), 1, kPlain.size(), f);
    std::fclose(f);
    load(file);
    EXPECT_EQ(payloadOf(*w), kPlain);
    EXPECT_EQ(std::string(w->filePath), file);
}

} // namespace
