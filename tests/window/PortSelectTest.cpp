// Choosing the MIDI output port, and when SEND MIDI may be pressed.

#include "tests/window/GuiTestSupport.h"

namespace {

// Base of the port tests. The reset before each test clears what an earlier one set up on the
// double, such as failing opens, so the checks on its call log cover this test alone.
class PortSelect : public ::testing::Test {
protected:
    void SetUp() override { fakemidi::reset(); }
    // The open calls made so far, as port numbers.
    static std::vector<unsigned> opens() {
        std::vector<unsigned> out;
        for (const fakemidi::Call& c : fakemidi::callsOf(fakemidi::Call::Open))
            out.push_back(c.port);
        return out;
    }
    // Loads a one-message payload of `bytes` bytes (0 = an empty file) through Browse.
    void loadFile(MainWindow& w, std::size_t bytes) {
        // The filler 0x10 is below 0x80, so it counts as data inside a message. A count of 10
        // gives F0, eight times 10, F7; the callers pass 0, 5 and 10.
        Bytes data(bytes, 0x10);
        // An empty vector has no front or back to write to, so a count of 0 skips the framing and
        // an empty file is written.
        if (bytes) {
            data.front() = 0xF0;
            data.back() = 0xF7;
        }
        // The counter gives each load in a test a new file name: f1.syx, then f2.syx.
        browse(w, prompt, dir.write("f" + std::to_string(++files) + ".syx", data));
    }
    PromptStub prompt;
    ScratchDir dir;
    int files = 0;
};

struct NameCase {
    const char* name;
    std::string port;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadyText : public PortSelect, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReadyText, NamesThePortWhole) {
    const std::string& port = GetParam().port;
    // The name under test sits second, so opening port 0 whatever was chosen would fail the
    // checks.
    Window w = makeWindow({"First", port});
    ASSERT_TRUE(choosePort(*w, 1));
    EXPECT_EQ(w->selectedPort, 1);
    EXPECT_TRUE(w->portOpen);
    EXPECT_TRUE(w->midiout->isPortOpen());
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port " + port + " Ready.");
    // The braces make a list with the single port number 1: exactly one open call, on the chosen
    // port.
    EXPECT_EQ(opens(), std::vector<unsigned>{1});
    // This is the name given to the program's own end of the connection, so it stays the same
    // whichever port is chosen.
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Open)[0].portName, "RtMidi Output");
}

TEST_P(ReadyText, FailureAlertNamesThePortWhole) {
    const std::string& port = GetParam().port;
    Window w = makeWindow({"First", port});
    fakemidi::state().failingOpens = {1};
    wxTEST_DIALOG(
        choosePort(*w, 1),
        ExpectAlert(wxString::FromUTF8("Unable to open MIDI Output port: " + port), w.get()));
    EXPECT_FALSE(w->portOpen);
    EXPECT_FALSE(w->midiout->isPortOpen());
    // The label still holds the count written when the window was built: a failed open leaves it
    // alone.
    EXPECT_EQ(labelOf(w->lblStatus), "Found 2 MIDI OUT ports");
}

// The last name holds a two-byte UTF-8 character, so the status line and the alert must both keep
// the bytes of the name together.
INSTANTIATE_TEST_SUITE_P(Names, ReadyText,
                         ::testing::Values(NameCase{"Empty", ""},
                                           NameCase{"Short", "Synth:midi_in"},
                                           NameCase{"Chars60", std::string(60, 'p')},
                                           NameCase{"Chars61", std::string(61, 'p')},
                                           NameCase{"Chars1000", std::string(1000, 'p')},
                                           NameCase{"Utf8", "Kl\xc3\xa4ng:in"}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PortSelect, FailedSwitchClosesTheOldPortAndKeepsTheStatus) {
    Window w = makeWindow({"A", "B"});
    ASSERT_TRUE(choosePort(*w, 0));
    // Set only after A is open, so the switch to B is the one open that fails.
    fakemidi::state().failingOpens = {1};
    wxTEST_DIALOG(choosePort(*w, 1), ExpectAlert("Unable to open MIDI Output port: B", w.get()));
    EXPECT_FALSE(w->portOpen);
    EXPECT_FALSE(w->midiout->isPortOpen());
    // The old port's text stays although A is closed by now. Whether a port is open is told by
    // portOpen, not by the status line.
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port A Ready.");
}

TEST_F(PortSelect, ChoosingTheOpenPortAgainClosesAndReopensIt) {
    Window w = makeWindow({"A", "B"});
    ASSERT_TRUE(choosePort(*w, 0));
    // Replaces the ready text, so finding it again at the end proves that the second choice wrote
    // it.
    w->lblStatus->SetLabel("something else");
    // Marks the end of the log so far; what is copied from here on comes from the second choice
    // alone.
    const std::size_t before = fakemidi::state().calls.size();
    ASSERT_TRUE(choosePort(*w, 0));
    const std::vector<fakemidi::Call> after(
        fakemidi::state().calls.begin() + static_cast<long>(before), fakemidi::state().calls.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().kind, fakemidi::Call::Close);
    EXPECT_TRUE(after.front().wasOpen);
    EXPECT_EQ(after.back().kind, fakemidi::Call::Open);
    EXPECT_EQ(after.back().port, 0u);
    EXPECT_TRUE(w->midiout->isPortOpen());
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port A Ready.");
}

TEST_F(PortSelect, APortIsOpenedUnderItsNameWhereverItIsNow) {
    Window w = makeWindow({"A", "B", "C"});
    // B went away: C now has its number, and must not get B's firmware.
    fakemidi::state().ports[RtMidi::UNIX_JACK] = {"A", "C"};
    // The double's list changed without a notice, so the combo box still has three entries and
    // index 1 is still B.
    wxTEST_DIALOG(choosePort(*w, 1), ExpectAlert("Unable to open MIDI Output port: B", w.get()));
    EXPECT_TRUE(opens().empty());
    EXPECT_FALSE(w->portOpen);
    // C, listed third, is opened at the number it has now.
    ASSERT_TRUE(choosePort(*w, 2));
    // Index 2 in the window led to port 1 on the service, and this is the only open in the whole
    // test: B's choice made none.
    EXPECT_EQ(opens(), std::vector<unsigned>{1});
    EXPECT_TRUE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port C Ready.");
}

TEST_F(PortSelect, AWarningOnOpenIsAFailure) {
    // RtMidi's JACK backend only warns on some failed opens, then counts the port as open.
    Window w = makeWindow({"A"});
    fakemidi::state().warningOpens = {0};
    wxTEST_DIALOG(choosePort(*w, 0), ExpectAlert("Unable to open MIDI Output port: A", w.get()));
    EXPECT_FALSE(w->portOpen);
    // The port has to be closed on the MIDI object as well; clearing the window's own flag would
    // not be enough.
    EXPECT_FALSE(w->midiout->isPortOpen());
}

// ---------------------------------------------------------------------------
// When SEND MIDI can be pressed

TEST_F(PortSelect, OnJackOneWatchServesThePortListAndEveryOpen) {
    Window w = makeWindow({"A", "B"});
    EXPECT_EQ(fakemidi::state().watchesStarted, 1) << "the port list follows its notices";
    ASSERT_TRUE(choosePort(*w, 0));
    ASSERT_TRUE(choosePort(*w, 1));
    EXPECT_EQ(fakemidi::state().watchesStarted, 1);
    EXPECT_TRUE(w->portOpen);
}

TEST_F(PortSelect, AServerThatCannotBeWatchedIsNotUsed) {
    // Set before the window is built, so its first attempt to watch the server fails too.
    fakemidi::state().watchFails = true;
    Window w = makeWindow({"A"});
    wxTEST_DIALOG(choosePort(*w, 0), ExpectAlert("Unable to open MIDI Output port: A", w.get()));
    EXPECT_FALSE(w->portOpen);
    EXPECT_FALSE(w->midiout->isPortOpen());
}

TEST_F(PortSelect, SendNeedsAnOpenPortAndAPayloadInEitherOrder) {
    {
        Window w = makeWindow({"A"});
        ASSERT_TRUE(choosePort(*w, 0));
        EXPECT_FALSE(w->btnSend->IsEnabled()) << "port only";
        loadFile(*w, 10);
        EXPECT_TRUE(w->btnSend->IsEnabled()) << "port, then file";
    }
    {
        // A second window with nothing carried over, as the first is destroyed at the end of its
        // block.
        Window w = makeWindow({"A"});
        loadFile(*w, 10);
        EXPECT_FALSE(w->btnSend->IsEnabled()) << "file only";
        ASSERT_TRUE(choosePort(*w, 0));
        EXPECT_TRUE(w->btnSend->IsEnabled()) << "file, then port";
    }
}

TEST_F(PortSelect, AFailedSwitchOrAnEmptyFileDisablesSend) {
    Window w = makeWindow({"A", "B"});
    ASSERT_TRUE(choosePort(*w, 0));
    loadFile(*w, 10);
    ASSERT_TRUE(w->btnSend->IsEnabled());

    fakemidi::state().failingOpens = {1};
    wxTEST_DIALOG(choosePort(*w, 1), ExpectAlert("Unable to open MIDI Output port: B", w.get()));
    EXPECT_FALSE(w->btnSend->IsEnabled()) << "no port open after a failed switch";

    // Port 1 is still set to fail, but A is port 0 and opens, which brings SEND MIDI back with the
    // payload loaded earlier.
    ASSERT_TRUE(choosePort(*w, 0));
    EXPECT_TRUE(w->btnSend->IsEnabled());
    loadFile(*w, 0);
    EXPECT_FALSE(w->btnSend->IsEnabled()) << "empty payload";
    loadFile(*w, 5);
    EXPECT_TRUE(w->btnSend->IsEnabled());
}

} // namespace
