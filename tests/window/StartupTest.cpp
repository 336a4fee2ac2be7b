// Start-up, the main window as built, the banner, and teardown.

#include "tests/window/GuiTestSupport.h"

#include <wx/image.h>

#include "cover.bmp.h"
#include "ui/Cover.h"

namespace {

// Expected word for word. This text goes with a start-up that succeeds: OnInit returns true and
// the window stays open without ports. When no MIDI service runs, the same text is followed by a
// line telling what was tried.
const char kNoPortText[] = "No MIDI OUTPUT ports have been found on this computer.\n"
                           "Please connect a MIDI interface and retry.";
// This text goes with a start-up that fails: OnInit returns false and no window exists, so the box
// has no parent.
const char kNoServiceText[] = "Unable to start the MIDI service of this computer.\n"
                              "Please check the MIDI setup and retry.";

// Fixture for tests that build the window directly or through OnInit. Each test starts with the
// MIDI double reset and ends with the remaining top-level windows deleted, so windows made by
// OnInit need no owner in the test.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        fakemidi::reset();
        // Taken after the reset, as the baseline for live(). With 2 objects left from earlier
        // tests and one made here, live() gives 3 - 2 = 1.
        liveBefore = fakemidi::state().live;
    }
    void TearDown() override {
        // A top-level window takes itself off this list in its destructor, so the loop takes the
        // head afresh each time until the list is empty. Deleting directly also avoids Destroy(),
        // which would put the deletion off until idle time.
        while (!wxTopLevelWindows.empty())
            delete wxTopLevelWindows.GetFirst()->GetData();
    }
    // The windows OnInit made.
    static std::vector<MainWindow*> mainWindows() {
        std::vector<MainWindow*> out;
        // The toolkit's list holds frames and dialogs alike, hence the cast. The returned pointers
        // own nothing and are valid until TearDown deletes the windows.
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* m = dynamic_cast<MainWindow*>(w))
                out.push_back(m);
        return out;
    }
    // The double's output objects still alive, less those an earlier test left.
    int live() const { return fakemidi::state().live - liveBefore; }
    int liveBefore = 0;
};

// ---------------------------------------------------------------------------
// The window as built

struct PortsCase {
    const char* name;
    // The names as the double lists them, in raw bytes that need not be UTF-8.
    std::vector<std::string> names;
    // The lines expected in the combo box: the same ports in the same order, numbered from 1 and
    // escaped for display.
    std::vector<std::string> entries;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const PortsCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from Startup.
class Construction : public Startup, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(Construction, ListsThePortsAndWaitsForAChoice) {
    Window w = makeWindow(GetParam().names);
    const int n = static_cast<int>(GetParam().names.size());

    EXPECT_EQ(w->nPorts, n);
    EXPECT_EQ(labelOf(w->lblStatus), "Found " + std::to_string(n) + " MIDI OUT ports");
    // Must be an ASSERT: the loop below indexes entries by the combo's count, and a longer combo
    // would read past the vector's end.
    ASSERT_EQ(w->cmbMIDIOUT->GetCount(), GetParam().entries.size());
    for (unsigned i = 0; i < w->cmbMIDIOUT->GetCount(); ++i)
        EXPECT_EQ(w->cmbMIDIOUT->GetString(i).utf8_string(), GetParam().entries[i]);
    // The window keeps the raw names beside the escaped lines: the name with the lone byte 0xE9
    // stays one byte here, while its entry shows the four characters \xe9.
    EXPECT_EQ(w->portNames, GetParam().names);
    // Nothing is chosen on the user's behalf, even when there is just one port: no selection, no
    // Open call on the double, and SEND MIDI disabled.
    EXPECT_EQ(w->cmbMIDIOUT->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(w->selectedPort, -1);
    EXPECT_FALSE(w->portOpen);
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Open).empty());
    EXPECT_EQ(w->fileLen, 0);
    EXPECT_EQ(w->fileData, nullptr);
    EXPECT_FALSE(w->timer.IsRunning());
    EXPECT_EQ(w->timer.GetId(), 1010);
}

// Valid UTF-8 is shown as it is, while a stray byte becomes \xNN. A backslash is doubled, so a
// name that really contains the characters \t cannot look like an escaped tab. Characters that
// change the reading order are escaped byte by byte although they are valid UTF-8. Some literals
// are split because a hex escape takes in each hex digit that follows: without the split, the e
// after \x9f would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Ports, Construction,
    ::testing::Values(
        PortsCase{"None", {}, {}}, PortsCase{"One", {"Synth"}, {"1) Synth"}},
        PortsCase{"Three", {"A:in", "B:midi_in", "C"}, {"1) A:in", "2) B:midi_in", "3) C"}},
        // Names of any length and any bytes are listed whole,
        // shown as the status line and orvik-flash show them.
        PortsCase{"AnyNames",
                  {std::string(1000, 'n'),
                   "Gr\xc3\xbc\xc3\x9f"
                   "e",
                   "Caf\xe9"},
                  {"1) " + std::string(1000, 'n'),
                   "2) Gr\xc3\xbc\xc3\x9f"
                   "e",
                   "3) Caf\\xe9"}},
        PortsCase{"ControlBytes",
                  {"Synth\x1b[2J:In", "Bell\x07", "Two\rRows", "Tab\tbed\\"},
                  {"1) Synth\\x1b[2J:In", "2) Bell\\x07", "3) Two\\rRows", "4) Tab\\tbed\\\\"}},
        PortsCase{"ReorderingCharacters",
                  {"Synth \xe2\x80\xae"
                   "615",
                   "\xe2\x81\xa7"
                   "A\xe2\x81\xa9 \xe2\x80\x8f"
                   "B\xd8\x9c"},
                  {"1) Synth \\xe2\\x80\\xae615",
                   "2) \\xe2\\x81\\xa7A\\xe2\\x81\\xa9 \\xe2\\x80\\x8fB\\xd8\\x9c"}}),
    [](const ::testing::TestParamInfo<PortsCase>& info) { return std::string(info.param.name); });

TEST_F(Startup, FrameAndControlsAreAsDesigned) {
    Window w = makeWindow({"Synth"});
    EXPECT_EQ(w.get()->GetTitle().utf8_string(), "Orvik Updater v.1.0");
    // Equal minimum and maximum sizes fix the frame at 500 by 320.
    EXPECT_EQ(w.get()->GetMinSize(), wxSize(500, 320));
    EXPECT_EQ(w.get()->GetMaxSize(), wxSize(500, 320));
    EXPECT_EQ(w.get()->GetBackgroundColour(), wxColour(255, 255, 255));
    // Masked, because the frame may carry further style bits that this test does not judge. Both
    // named styles must be there in full.
    EXPECT_EQ(w.get()->GetWindowStyleFlag() & (wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    EXPECT_EQ(w.get()->GetName(), "frame");

    struct Control {
        wxWindow* window;
        const char* name;
        // Null where the label is not compared, such as the status line, whose text depends on the
        // ports found.
        const char* label;
    };
    const Control controls[] = {
        {w->bmpCover, "staticBitmap", nullptr},
        {w->lblMidiOutPort, "staticText", "MIDI OUT PORT:"},
        {w->cmbMIDIOUT, "comboBox", nullptr},
        {w->lblSelectFile, "staticText", "Select the file to load:"},
        {w->txtFile, "text", nullptr},
        {w->btnOpen, "button", "Browse"},
        {w->lblStatus, "staticText", nullptr},
        {w->gaugeProgress, "gauge", nullptr},
        {w->btnSend, "button", "SEND MIDI"},
    };
    for (const Control& c : controls) {
        EXPECT_EQ(c.window->GetParent(), w.get()) << c.name;
        // These are the toolkit's default names for each kind of control, so they also tell that
        // the control is of the expected class.
        EXPECT_EQ(c.window->GetName(), c.name);
        if (c.label) {
            EXPECT_EQ(labelOf(c.window), c.label);
        }
    }

    EXPECT_EQ(w->bmpCover->GetSize(), wxSize(480, 70));
    EXPECT_EQ(w->cmbMIDIOUT->GetSize().x, 300);
    EXPECT_EQ(w->txtFile->GetSize().x, 380);
    EXPECT_EQ(w->btnOpen->GetSize().x, 90);
    EXPECT_EQ(w->gaugeProgress->GetSize(), wxSize(480, 30));
    EXPECT_EQ(w->btnSend->GetSize(), wxSize(240, 30));
    EXPECT_EQ(w->gaugeProgress->GetRange(), 100);
    EXPECT_EQ(w->gaugeProgress->GetValue(), 0);
    EXPECT_TRUE(w->gaugeProgress->HasFlag(wxGA_HORIZONTAL));
    EXPECT_TRUE(w->cmbMIDIOUT->HasFlag(wxCB_READONLY));
    // Sorting would compare the entries as text and put "10) ..." before "2) ...", so the lines
    // would no longer follow the order of portNames.
    EXPECT_FALSE(w->cmbMIDIOUT->HasFlag(wxCB_SORT));
    EXPECT_FALSE(w->txtFile->IsEditable());
    EXPECT_TRUE(w->txtFile->GetValue().empty());

    const wxFont font = w->btnSend->GetFont();
    EXPECT_EQ(font.GetPointSize(), 8);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_FALSE(font.GetUnderlined());

    // Top to bottom: banner, port row, file label, file row, status, gauge, SEND MIDI.
    const int ys[] = {w->bmpCover->GetPosition().y,      w->cmbMIDIOUT->GetPosition().y,
                      w->lblSelectFile->GetPosition().y, w->txtFile->GetPosition().y,
                      w->lblStatus->GetPosition().y,     w->gaugeProgress->GetPosition().y,
                      w->btnSend->GetPosition().y};
    // Compares the tops of neighbouring rows and must find them strictly increasing. It does not
    // look at heights, so it would not notice rows that overlap.
    for (std::size_t i = 1; i < sizeof(ys) / sizeof(ys[0]); ++i)
        EXPECT_LT(ys[i - 1], ys[i]) << "row " << i;
    // The port label shares the combo's row, but its top may differ from the combo's, so it is
    // only required to lie above the next row.
    EXPECT_LT(w->lblMidiOutPort->GetPosition().y, w->lblSelectFile->GetPosition().y);
    EXPECT_LT(w->txtFile->GetPosition().x, w->btnOpen->GetPosition().x);
    // The port row and SEND MIDI are centred in the window.
    const int width = w.get()->GetClientSize().x;
    const wxRect send = w->btnSend->GetRect();
    // The middle of the button against the middle of the client area, with 3 pixels of slack. In a
    // client area 500 wide, the 240 wide button belongs at x = 130: 130 + 120 = 250.
    EXPECT_NEAR(send.x + send.width / 2, width / 2, 3);
    // The row is measured with a 5 pixel border on both sides: taken off the label's left here,
    // added to the combo's right below.
    const int rowLeft = w->lblMidiOutPort->GetPosition().x - 5;
    const wxRect combo = w->cmbMIDIOUT->GetRect();
    // GetRight() is the last pixel inside the rectangle, hence the + 1. With the label at x = 60
    // and the 300 wide combo at x = 140, rowLeft is 55 and GetRight() is 439, and (55 + 439 + 1 +
    // 5) / 2 = 250.
    EXPECT_NEAR((rowLeft + combo.GetRight() + 1 + 5) / 2, width / 2, 3);
}

// ---------------------------------------------------------------------------
// Start-up through OnInit

TEST_F(Startup, NoPortAlertIsParentedToTheWindow) {
    fakemidi::setPorts({});
    // The parent is only known once the window exists: record it when the box comes.
    struct Record : public wxExpectModalBase<wxMessageDialog, Record> {
        // Mutable because OnInvoked is const. The hook refers to this very object instead of a
        // copy, so the values can be read after OnInit has returned.
        mutable wxWindow* parent = nullptr;
        mutable bool shown = false;
        mutable bool windowShown = false;
        mutable wxString text, caption;
        mutable long style = 0;
        int OnInvoked(wxMessageDialog* dlg) const override {
            parent = dlg->GetParent();
            shown = true;
            // Read while the box is being opened: the window has to be on the screen before the
            // alert, not merely by the time OnInit returns.
            windowShown = parent && parent->IsShown();
            text = dlg->GetMessage();
            caption = dlg->GetCaption();
            style = dlg->GetMessageDialogStyle();
            return wxID_OK;
        }
    } record;
    bool ok = false;
    {
        // While the hook lives, a modal dialog goes to the expectation instead of the screen.
        // CheckUnmetExpectations fails the test if no box came, and the closing brace removes the
        // hook before the checks below.
        wxTestingModalHook hook(__FILE__, __LINE__, __func__);
        hook.AddExpectation(record);
        ok = wxGetApp().OnInit();
        hook.CheckUnmetExpectations();
    }
    const std::vector<MainWindow*> windows = mainWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(record.shown);
    EXPECT_EQ(record.parent, windows[0]);
    EXPECT_TRUE(record.windowShown);
    EXPECT_EQ(record.text.utf8_string(), kNoPortText);
    EXPECT_EQ(record.caption.utf8_string(), kAppTitle);
    // Only the button and icon bits are compared: exactly one OK button and the information icon.
    // Other style bits are ignored.
    EXPECT_EQ(record.style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_INFORMATION);
}

TEST_F(Startup, WithPortsNoAlert) {
    fakemidi::setPorts({"Synth"});
    // Any box here would be reported by the catch-all hook of the test main.
    EXPECT_TRUE(wxGetApp().OnInit());
    const std::vector<MainWindow*> windows = mainWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->IsShown());
    EXPECT_EQ(WindowProbe(*windows[0]).cmbMIDIOUT->GetCount(), 1u);
}

TEST_F(Startup, FallsBackToAnotherBackendWhenTheDefaultCannotStart) {
    // As here: no ALSA sequencer, so the library's own choice throws.
    fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    // Makes the constructor throw for this API, so start-up has to go on to a backend other than
    // the default.
    fakemidi::state().failingApis = {RtMidi::LINUX_ALSA};
    fakemidi::state().ports[RtMidi::UNIX_JACK] = {"system:midi_playback_1"};
    EXPECT_TRUE(wxGetApp().OnInit());
    const std::vector<MainWindow*> windows = mainWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(WindowProbe(*windows[0]).cmbMIDIOUT->GetCount(), 1u);
    EXPECT_EQ(WindowProbe(*windows[0]).midiout->getCurrentApi(), RtMidi::UNIX_JACK);
    const std::vector<fakemidi::Call> created = fakemidi::callsOf(fakemidi::Call::Create);
    ASSERT_FALSE(created.empty());
    // The last object created is the one kept, and it must carry the application's name like one
    // made by the default choice.
    EXPECT_EQ(created.back().clientName, "Orvik Updater");
    // Only the kept object is still alive.
    EXPECT_EQ(live(), 1);
}

TEST_F(Startup, FallbackPrefersABackendThatListsPorts) {
    // The dummy comes before JACK and would start too, but without ports. JACK with its two ports
    // must win, so listing ports counts for more than the order of the list.
    fakemidi::state().compiledApis = {RtMidi::LINUX_ALSA, RtMidi::RTMIDI_DUMMY, RtMidi::UNIX_JACK};
    fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    fakemidi::state().failingApis = {RtMidi::LINUX_ALSA};
    fakemidi::state().ports[RtMidi::UNIX_JACK] = {"a", "b"};
    Window w = makeWindow({});
    EXPECT_EQ(w->midiout->getCurrentApi(), RtMidi::UNIX_JACK);
    EXPECT_EQ(w->nPorts, 2);
    EXPECT_EQ(live(), 1);
}

TEST_F(Startup, FallbackWithoutPortsKeepsTheFirstThatStarts) {
    // JACK without a server: it starts, lists nothing, and the window opens with 0 ports.
    fakemidi::state().compiledApis = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK, RtMidi::RTMIDI_DUMMY};
    // ALSA throws, and neither JACK nor the dummy lists a port. The order of compiledApis then
    // decides, and JACK comes first.
    fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    fakemidi::state().failingApis = {RtMidi::LINUX_ALSA};
    Window w = makeWindow({});
    EXPECT_EQ(w->midiout->getCurrentApi(), RtMidi::UNIX_JACK);
    EXPECT_EQ(w->nPorts, 0);
    EXPECT_EQ(live(), 1);
}

TEST_F(Startup, WithoutAnAlsaSequencerAlsaIsNeverTried) {
    // ALSA would print its errors at every start before failing.
    fakemidi::state().alsaSequencer = false;
    // ALSA stays the default and is not set to fail here. It must be ruled out before an object is
    // made for it, which the loop over the Create calls checks.
    fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    fakemidi::state().ports[RtMidi::UNIX_JACK] = {"j"};
    Window w = makeWindow({});
    EXPECT_EQ(w->midiout->getCurrentApi(), RtMidi::UNIX_JACK);
    EXPECT_EQ(w->nPorts, 1);
    for (const fakemidi::Call& c : fakemidi::callsOf(fakemidi::Call::Create))
        EXPECT_EQ(c.api, RtMidi::UNIX_JACK);
}

TEST_F(Startup, NoBackendAtAllIsToldAndStartUpFails) {
    fakemidi::state().failingApis = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
    // Starts as true so that the false below can only come from OnInit.
    bool ok = true;
    // No window exists at this point, so the box is expected without a parent. Returning false
    // from OnInit makes wxWidgets end the program without entering the main loop.
    wxTEST_DIALOG(ok = wxGetApp().OnInit(), ExpectAlert(kNoServiceText, nullptr));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(mainWindows().empty());
    EXPECT_EQ(live(), 0);
}

TEST_F(Startup, AServiceThatDoesNotAnswerGivesTheNoPortPathAndSaysSo) {
    // A stopped JACK server: joining it waits for good.
    fakemidi::setPorts({"Synth"});
    // Creating the output takes 700 ms longer than the window is willing to wait. Start-up is
    // allowed the timeout plus 600 ms below, so a start-up that waited for the creation to finish
    // would fail that check.
    fakemidi::state().createDelay = kServiceAnswerTimeout + std::chrono::milliseconds(700);
    const auto start = std::chrono::steady_clock::now();
    // The box's parent is the window OnInit makes: only the text is checked here.
    struct NoPortBox : public wxExpectModalBase<wxMessageDialog, NoPortBox> {
        int OnInvoked(wxMessageDialog* dlg) const override {
            EXPECT_EQ(dlg->GetMessage().utf8_string(), kNoPortText);
            return wxID_OK;
        }
    };
    bool ok = false;
    wxTEST_DIALOG(ok = wxGetApp().OnInit(), NoPortBox());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ok);
    EXPECT_LT(took, kServiceAnswerTimeout + std::chrono::milliseconds(600));
    const std::vector<MainWindow*> windows = mainWindows();
    ASSERT_EQ(windows.size(), 1u);
    WindowProbe w(*windows[0]);
    EXPECT_EQ(labelOf(w.lblStatus), "The MIDI service does not answer");
    // The double does list "Synth", but the answer comes too late for this window, which stays
    // without ports.
    EXPECT_EQ(w.cmbMIDIOUT->GetCount(), 0u);
    EXPECT_FALSE(w.btnSend->IsEnabled());
    // Once the service answers, the object made for nobody goes again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The creation finishes in the background. This loop sleeps without running events, so the
    // clean-up must not depend on the window's event loop. It ends after 3 seconds at the latest,
    // and the count below then fails.
    while (std::chrono::steady_clock::now() < until &&
           fakemidi::callsOf(fakemidi::Call::Destroy).empty())
        wxMilliSleep(10);
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Destroy).size(), 1u);
    EXPECT_EQ(live(), 0);
}

TEST_F(Startup, WithNoMidiServiceAtAllTheNoPortBoxSaysSo) {
    // No ALSA sequencer, and no JACK server: the library's JACK object lists nothing.
    fakemidi::setPorts({});
    fakemidi::state().alsaSequencer = false;
    fakemidi::state().jackServerRuns = false;
    fakemidi::state().watchFails = true;
    struct Box : public wxExpectModalBase<wxMessageDialog, Box> {
        int OnInvoked(wxMessageDialog* dlg) const override {
            // The box keeps the usual text and adds a line that gives the reason for each service
            // tried, so a missing service can be told from a service without ports.
            EXPECT_EQ(dlg->GetMessage().utf8_string(),
                      std::string(kNoPortText) +
                          "\nNo MIDI service is running (JACK, or the ALSA sequencer). Tried: the "
                          "ALSA sequencer (/dev/snd/seq: No such file or directory), JACK (no "
                          "server is running).");
            EXPECT_EQ(dlg->GetCaption().utf8_string(), kAppTitle);
            EXPECT_TRUE(dlg->GetParent() && dlg->GetParent()->IsShown());
            return wxID_OK;
        }
    };
    bool ok = false;
    wxTEST_DIALOG(ok = wxGetApp().OnInit(), Box());
    EXPECT_TRUE(ok);
    ASSERT_EQ(mainWindows().size(), 1u);
}

// The application's command line for one test, restored after it.
class CommandLine {
public:
    // The pointers are taken from args_ after the move, because a short string keeps its
    // characters inside the string object itself. args_ must not change after that, or the
    // pointers would dangle.
    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {
        saved_ = wxGetApp().argc;
        for (std::string& a : args_)
            pointers_.push_back(a.data());
        // An argv array ends with a null pointer that argc does not count.
        pointers_.push_back(nullptr);
        // A copy, taken before Init below replaces the application's list.
        savedArgs_ = wxGetApp().argv.GetArguments();
        wxGetApp().argc = static_cast<int>(args_.size());
        wxGetApp().argv.Init(wxGetApp().argc, pointers_.data());
    }
    ~CommandLine() {
        // kept owns the text that p points into. It is filled completely before the first pointer
        // is taken, since growing the vector would move the strings.
        std::vector<std::string> kept;
        for (const wxString& a : savedArgs_)
            kept.push_back(a.utf8_string());
        std::vector<char*> p;
        for (std::string& a : kept)
            p.push_back(a.data());
        p.push_back(nullptr);
        wxGetApp().argc = saved_;
        // Reads saved_ pointers from p, so saved_ must match the number of saved arguments. Init
        // makes its own strings from them, so kept and p may go when the destructor ends.
        wxGetApp().argv.Init(saved_, p.data());
    }

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
    int saved_ = 0;
    wxArrayString savedArgs_;
};

TEST_F(Startup, AFileOnTheCommandLineIsLoadedOnceTheWindowIsUpWithItsPorts) {
    fakemidi::setPorts({"Synth"});
    ScratchDir dir;
    const Bytes plain{0xF0, 0x01, 0x02, 0xF7};
    // The container wraps the four plain bytes under the name "Given". The status line below shows
    // that name and the plain size, not the file's name or the container's size.
    const std::string path = dir.write("FW.OFW", makeContainer("Given", plain));
    const CommandLine line({"orvik-updater", path});
    ASSERT_TRUE(wxGetApp().OnInit());
    const std::vector<MainWindow*> windows = mainWindows();
    ASSERT_EQ(windows.size(), 1u);
    WindowProbe w(*windows[0]);
    EXPECT_TRUE(w.frame.IsShown());
    EXPECT_EQ(w.nPorts, 1);
    // Checked straight after OnInit with no event loop in between, so the file has to be loaded by
    // the time OnInit returns.
    EXPECT_EQ(payloadOf(w.frame), plain);
    EXPECT_EQ(w.txtFile->GetValue().utf8_string(), path);
    EXPECT_EQ(labelOf(w.lblStatus), "File: Given. Size: 4 bytes.");
    EXPECT_EQ(wxGetApp().argc, 2) << "the command line is the application's again";
}

#ifndef _WIN32
// The command line's bytes as the program's entry keeps them, for one test.
class RawCommandLine {
public:
    // Replaces the whole list, and the destructor leaves it empty, so later tests do not see these
    // arguments.
    explicit RawCommandLine(std::vector<std::string> args) { rawArguments() = std::move(args); }
    ~RawCommandLine() { rawArguments().clear(); }
};

TEST_F(Startup, AFileNamedInBytesThatAreNotUtf8IsLoadedAsBrowseWould) {
    fakemidi::setPorts({"Synth"});
    ScratchDir dir;
    const Bytes plain{0xF0, 0x01, 0x02, 0xF7};
    // Latin-1, as a file manager passes a name copied from an old medium.
    const std::string path = dir.write("Pr\xfc"
                                       "fung.syx",
                                       plain);
    // Only this list holds the path, while the toolkit's argv below has just the program name. A
    // payload in the window therefore proves that the name came from the raw bytes.
    const RawCommandLine raw({"orvik-updater", path});
    // The toolkit has left the name out of its argv: it is not UTF-8.
    const CommandLine line({"orvik-updater"});
    ASSERT_TRUE(wxGetApp().OnInit());
    const std::vector<MainWindow*> windows = mainWindows();
    ASSERT_EQ(windows.size(), 1u);
    WindowProbe w(*windows[0]);
    EXPECT_EQ(payloadOf(w.frame), plain);
    // Compared as bytes: a detour through text could have replaced the 0xFC, and the file would
    // not have been found.
    EXPECT_EQ(std::string(w.filePath), path) << "the file reader had its very bytes";
    EXPECT_EQ(wxGetApp().argc, 1);
}
#endif

TEST_F(Startup, AFileOnTheCommandLineThatCannotBeReadIsToldOverTheShownWindow) {
    fakemidi::setPorts({"Synth"});
    ScratchDir dir;
    const std::string path = dir.path("missing.syx");
    const CommandLine line({"orvik-updater", path});
    struct Box : public wxExpectModalBase<wxMessageDialog, Box> {
        explicit Box(std::string p) : path(std::move(p)) {}
        std::string path;
        int OnInvoked(wxMessageDialog* dlg) const override {
            const std::string text = dlg->GetMessage().utf8_string();
            // rfind with position 0 tests for a prefix. The reason between "ERROR: " and the path
            // is left open, as it depends on what the system reports.
            EXPECT_EQ(text.rfind("ERROR: ", 0), 0u) << text;
            EXPECT_NE(text.find("\n: " + path), std::string::npos) << text;
            EXPECT_TRUE(dlg->GetParent() && dlg->GetParent()->IsShown());
            return wxID_OK;
        }
    };
    bool ok = false;
    wxTEST_DIALOG(ok = wxGetApp().OnInit(), Box(path));
    // A file that cannot be loaded does not end the program: the window stays, with nothing
    // loaded.
    EXPECT_TRUE(ok);
    ASSERT_EQ(mainWindows().size(), 1u);
    EXPECT_EQ(WindowProbe(*mainWindows()[0]).fileLen, 0);
}

// ---------------------------------------------------------------------------
// Timer wiring and teardown

class Wired : public Startup {
protected:
    // A window in mid-transfer: port open, two messages loaded, sending.
    Window sendingWindow() {
        // The checks in this helper are EXPECTs because an ASSERT returns without a value, which a
        // function returning a Window cannot do. The port and the file come before the press,
        // since sending needs both.
        Window w = makeWindow({"Synth"});
        EXPECT_TRUE(choosePort(*w, 0));
        browse(*w, prompt, dir.write("fw.syx", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}));
        EXPECT_EQ(w->fileLen, 6);
        EXPECT_TRUE(click(w->btnSend));
        EXPECT_TRUE(w->sending);
        return w;
    }
    PromptStub prompt;
    ScratchDir dir;
};

TEST_F(Wired, TimerId1010ReachesTheTickAndAnotherIdDoesNot) {
    Window w = sendingWindow();
    // Same owner, different id, never started: only its event is used. Declared after the window,
    // it is destroyed first, while its owner still exists.
    wxTimer other(w.get(), 1011);
    wxTimerEvent stray(other);
    w.get()->ProcessWindowEvent(stray);
    EXPECT_TRUE(sentMessages().empty());
    EXPECT_EQ(w->sendPos, 0u);

    // Handing the event over directly gives one tick without waiting for the clock. It sends the
    // first message, F0 01 F7, and leaves sendPos at 3, where the second begins.
    wxTimerEvent ours(w->timer);
    EXPECT_EQ(ours.GetId(), 1010);
    w.get()->ProcessWindowEvent(ours);
    EXPECT_EQ(sentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
    EXPECT_EQ(w->sendPos, 3u);
}

TEST_F(Wired, TheRealTimerTicksEvery800ms) {
    Window w = sendingWindow();
    EXPECT_TRUE(w->timer.IsRunning());
    EXPECT_EQ(w->timer.GetInterval(), 800);
    const wxLongLong start = wxGetLocalTimeMillis();
    // wxYield runs the pending timer events. The 5 second limit turns a transfer that never ends
    // into a failed check instead of a hang.
    while (w->sending && wxGetLocalTimeMillis() - start < 5000)
        wxYield();
    EXPECT_FALSE(w->sending);
    EXPECT_EQ(sentMessages().size(), 2u);
    // Two messages mean two ticks, at 800 and 1600 ms after the press. The clock here starts a
    // little after the press, so up to 50 ms less is accepted.
    EXPECT_GE((wxGetLocalTimeMillis() - start).GetValue(), 1600 - 50);
}

TEST_F(Wired, ClosingMidTransferStopsTicksClosesThePortAndFreesAll) {
    Window w = sendingWindow();
    w.reset();
    // The record belongs to the double, not to the window, so it can still be read after reset().
    // At least two calls are required first, because size() - 2 is unsigned and would wrap round.
    const std::vector<fakemidi::Call>& calls = fakemidi::state().calls;
    ASSERT_GE(calls.size(), 2u);
    // The port is closed while open, then the object goes.
    EXPECT_EQ(calls[calls.size() - 2].kind, fakemidi::Call::Close);
    EXPECT_TRUE(calls[calls.size() - 2].wasOpen);
    EXPECT_EQ(calls.back().kind, fakemidi::Call::Destroy);
    EXPECT_EQ(live(), 0);

    // Nothing is sent afterwards, however long the loop runs.
    const wxLongLong start = wxGetLocalTimeMillis();
    // Longer than the 800 ms interval, so a timer left running would tick in this time.
    while (wxGetLocalTimeMillis() - start < 1000)
        wxYield();
    EXPECT_TRUE(sentMessages().empty());
}

// ---------------------------------------------------------------------------
// Banner

std::uint32_t le32(std::size_t at) {
    // Put together byte by byte, so neither alignment nor the machine's byte order matters. The
    // top byte is made unsigned first, as shifting a value of 0x80 or more by 24 would not fit an
    // int. The bytes F6 89 01 00 give 0x189F6, which is 100854.
    return cover_bmp[at] | cover_bmp[at + 1] << 8 | cover_bmp[at + 2] << 16 |
           static_cast<std::uint32_t>(cover_bmp[at + 3]) << 24;
}
unsigned le16(std::size_t at) {
    return cover_bmp[at] | cover_bmp[at + 1] << 8;
}

TEST(Banner, BuiltInBitmapHasTheExpectedHeader) {
    ASSERT_EQ(sizeof(cover_bmp), 100854u);
    EXPECT_EQ(cover_bmp[0], 'B');
    EXPECT_EQ(cover_bmp[1], 'M');
    struct Field {
        std::size_t at;
        // 4 reads the field with le32; any other value reads it with le16.
        int size;
        std::uint32_t value;
    };
    // The sizes have to agree: a row is 480 * 3 = 1440 bytes, already a multiple of 4 and so
    // without padding. 70 rows make 100800 bytes, and the 54 bytes before the pixels bring the
    // file to 100854.
    const Field fields[] = {{2, 4, 100854},  {6, 2, 0},     {8, 2, 0},     {10, 4, 54}, {14, 4, 40},
                            {18, 4, 480},    {22, 4, 70},   {26, 2, 1},    {28, 2, 24}, {30, 4, 0},
                            {34, 4, 100800}, {38, 4, 2835}, {42, 4, 2835}, {46, 4, 0},  {50, 4, 0}};
    for (const Field& f : fields)
        EXPECT_EQ(f.size == 4 ? le32(f.at) : le16(f.at), f.value) << "offset " << f.at;
}

TEST(Banner, DecodesUprightWithColoursInOrderOnce) {
    wxBitmap& first = cover_bmp_to_wx_bitmap();
    wxBitmap& second = cover_bmp_to_wx_bitmap();
    // The same object both times: the bitmap is decoded on the first call and shared afterwards.
    EXPECT_EQ(&first, &second);
    ASSERT_TRUE(first.IsOk());
    EXPECT_EQ(first.GetWidth(), 480);
    EXPECT_EQ(first.GetHeight(), 70);

    // The picture marks its corners: red top-left, green top-right, blue
    // bottom-left, yellow bottom-right.
    const wxImage img = first.ConvertToImage();
    struct Pixel {
        int x, y;
        unsigned char r, g, b;
    };
    // Four different colours tell the possible mistakes apart. Rows in the wrong order would put
    // blue at the top left and yellow at the top right; red and blue swapped would also give blue
    // at the top left but leave the green corner green. The last column is 479 and the last row
    // 69.
    const Pixel corners[] = {
        {0, 0, 255, 0, 0}, {479, 0, 0, 255, 0}, {0, 69, 0, 0, 255}, {479, 69, 255, 255, 0}};
    for (const Pixel& p : corners) {
        EXPECT_EQ(img.GetRed(p.x, p.y), p.r) << p.x << "," << p.y;
        EXPECT_EQ(img.GetGreen(p.x, p.y), p.g) << p.x << "," << p.y;
        EXPECT_EQ(img.GetBlue(p.x, p.y), p.b) << p.x << "," << p.y;
    }
}

TEST_F(Startup, TheWindowShowsTheBanner) {
    Window w = makeWindow({});
    const wxBitmap shown = w->bmpCover->GetBitmap();
    ASSERT_TRUE(shown.IsOk());
    EXPECT_EQ(shown.GetWidth(), 480);
    EXPECT_EQ(shown.GetHeight(), 70);
}

} // namespace
