// The window's Browse and `orvik-flash info` give the same verdict on the
// same file: they load it by one rule, and must never drift apart.

#include "tests/window/GuiTestSupport.h"

#include <sstream>

#include "tests/flash/InProcess.h"

namespace {

// What both front ends make of a file.
enum class Verdict {
    Sendable,      // loaded; SEND MIDI on once a port is open; info: well formed, exit 0
    NothingToSend, // loaded empty; SEND MIDI stays off; info: says so, exit 1
    Refused,       // not loaded, with an alert; info: not valid or unreadable, exit 1
};

struct AgreementCase {
    const char* name;
    const char* file;
    Bytes contents;
    bool missing; // no file is written
    Verdict verdict;
    // Sendable, NothingToSend: the status line. Refused: the alert's reason.
    std::string window;
    // info's line for the verdict: its label and how the text after it starts.
    std::string infoLine;
};

void PrintTo(const AgreementCase& c, std::ostream* os) {
    *os << c.name;
}

// The text after `label` on the line of `text` that starts with it (spaces
// aside); "" when no line does.
std::string infoField(const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find_first_not_of(' ');
        if (at != std::string::npos && line.compare(at, label.size(), label) == 0)
            return line.substr(line.find_first_not_of(' ', at + label.size()));
    }
    return "";
}

class Agreement : public ::testing::TestWithParam<AgreementCase> {
protected:
    void SetUp() override { fakemidi::reset(); }
    ScratchDir dir;
};

TEST_P(Agreement, WindowAndInfoGiveTheSameVerdict) {
    const AgreementCase& c = GetParam();
    const std::string path = c.missing ? dir.path(c.file) : dir.write(c.file, c.contents);

    Window w = makeWindow({"Synth"});
    ASSERT_TRUE(choosePort(*w, 0));
    PromptStub prompt;
    if (c.verdict == Verdict::Refused) {
        wxTEST_DIALOG(
            browse(*w, prompt, path),
            ExpectAlert(wxString::FromUTF8("ERROR: " + c.window + "\n: " + path), w.get()));
        EXPECT_EQ(w->fileLen, 0);
    } else {
        browse(*w, prompt, path);
        EXPECT_EQ(labelOf(w->lblStatus), c.window);
    }
    EXPECT_EQ(w->btnSend->IsEnabled(), c.verdict == Verdict::Sendable);

    const FlashRun run = runFlashWith({"info", path});
    EXPECT_EQ(run.status, c.verdict == Verdict::Sendable ? 0 : 1) << run.err;
    const std::size_t colon = c.infoLine.find(':');
    const std::string label = c.infoLine.substr(0, colon + 1);
    const std::string said = c.infoLine.substr(colon + 2);
    EXPECT_EQ(infoField(run.out, label).rfind(said, 0), 0u) << run.out;
}

const Bytes kStream = sysexStream({4, 300, 7});
const std::string kStreamSize = std::to_string(kStream.size());
const std::string kLongHeader(64, 'H');

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes withByte(Bytes bytes, std::size_t at, unsigned char value) {
    bytes[at] = value;
    return bytes;
}

// A header field of 64 letters and no zero among them, then `plain` enciphered.
Bytes fullHeaderContainer(const Bytes& plain) {
    Bytes file = makeContainer("", plain);
    for (std::size_t i = 0; i < kLongHeader.size(); ++i)
        file[i] = static_cast<unsigned char>(kLongHeader[i]);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Agreement,
    ::testing::Values(
        AgreementCase{"ValidContainer", "fw.ofw", makeContainer("Orvik 2.1", kStream), false,
                      Verdict::Sendable, "File: Orvik 2.1. Size: " + kStreamSize + " bytes.",
                      "stream: well formed"},
        AgreementCase{"ValidDump", "fw.syx", kStream, false, Verdict::Sendable,
                      "File: OK. Size: " + kStreamSize + " bytes.", "stream: well formed"},
        AgreementCase{
            "HeaderWithoutAZero", "fw.ofw", fullHeaderContainer(kStream), false, Verdict::Sendable,
            "File: " + kLongHeader + ". Size: " + kStreamSize + " bytes.", "stream: well formed"},
        AgreementCase{"EmptyDump",
                      "fw.syx",
                      {},
                      false,
                      Verdict::NothingToSend,
                      "File: OK. Size: 0 bytes.",
                      "stream: Nothing to send: the file is empty"},
        AgreementCase{"HeaderOnly", "fw.ofw", headerField("Orvik 2.1"), false,
                      Verdict::NothingToSend, "File: Orvik 2.1. Size: 0 bytes.",
                      "stream: Nothing to send: the container holds only its header"},
        AgreementCase{"ShorterThanAHeader", "fw.ofw", Bytes(63, 'H'), false, Verdict::Refused,
                      "Not a valid firmware file", "error: Not a valid firmware file"},
        AgreementCase{"TextFileNamedSyx", "notes.syx", textBytes("Release notes\n"), false,
                      Verdict::Refused, "Not a valid firmware file",
                      "stream: NOT VALID: a byte outside any message"},
        AgreementCase{"StatusByteInAMessage", "fw.syx", withByte(kStream, 3, 0x90), false,
                      Verdict::Refused, "Not a valid firmware file",
                      "stream: NOT VALID: a status byte inside a message, at byte 3"},
        AgreementCase{"DumpCutShort", "fw.syx", Bytes(kStream.begin(), kStream.end() - 1), false,
                      Verdict::Refused, "Not a valid firmware file",
                      "stream: NOT VALID: the stream ends inside a message"},
        AgreementCase{"ContainerOfAnotherKey", "fw.ofw",
                      makeContainer("Orvik 2.1", kStream, "QuietHarborLight"), false,
                      Verdict::Refused, "Not a valid firmware file", "stream: NOT VALID: "},
        AgreementCase{"Missing",
                      "fw.syx",
                      {},
                      true,
                      Verdict::Refused,
                      "Could not open file",
                      "error: Could not open file"}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

} // namespace
