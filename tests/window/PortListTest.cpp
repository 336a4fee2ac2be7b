// The port list following the MIDI service while the window is idle.

#include "tests/window/GuiTestSupport.h"

#include <functional>

namespace {

// How the window comes to list the ports again.
enum class Trigger {
    Notice,   // JACK's port notice, seen at the port timer
    Dropdown, // the user opens the list
    Poll,     // no notices (ALSA): the port timer once a second has passed
};

const char* triggerName(Trigger t) {
    switch (t) {
    case Trigger::Notice:
        return "Notice";
    case Trigger::Dropdown:
        return "Dropdown";
    case Trigger::Poll:
        return "Poll";
    }
    return "";
}

// The entries the combo box shows for `names`, formatted here on their own.
std::vector<std::string> entriesFor(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back(std::to_string(i + 1) + ") " + names[i]);
    return out;
}

std::vector<std::string> entriesOf(wxComboBox* combo) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < combo->GetCount(); ++i)
        out.push_back(combo->GetString(i).utf8_string());
    return out;
}

std::string foundText(std::size_t n) {
    return "Found " + std::to_string(n) + " MIDI OUT ports";
}

std::string awaitingText(const std::string& port) {
    return "Waiting for MIDI Port " + port + " to come back...";
}

class PortList : public ::testing::Test {
protected:
    void SetUp() override { fakemidi::reset(); }
    // The ports change as the service tells them to the window's backend.
    static void changePorts(const std::vector<std::string>& names) { fakemidi::changePorts(names); }
    // Makes the window list the ports again, as `how` does.
    static void relist(MainWindow& window, Trigger how) {
        WindowProbe w(window);
        switch (how) {
        case Trigger::Notice:
            w.portTick();
            break;
        case Trigger::Dropdown: {
            wxCommandEvent event(wxEVT_COMBOBOX_DROPDOWN, w.cmbMIDIOUT->GetId());
            event.SetEventObject(w.cmbMIDIOUT);
            w.cmbMIDIOUT->GetEventHandler()->ProcessEvent(event);
            break;
        }
        case Trigger::Poll:
            w.portsListedAt -= std::chrono::seconds(1);
            w.portTick();
            break;
        }
    }
    // Loads a two-message payload through Browse.
    void loadFile(MainWindow& w) {
        browse(w, prompt, dir.write("f.syx", Bytes{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}));
    }
    PromptStub prompt;
    ScratchDir dir;
};

// ---------------------------------------------------------------------------
// While idle

struct ChangeCase {
    const char* name;
    std::vector<std::string> before;
    int chosen; // entry chosen before the change, -1 for none
    std::vector<std::string> after;
    int chosenAfter; // where the choice is after it, -1 for none
};

// By its name: the default printer would read the padding between members.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

void PrintTo(Trigger t, std::ostream* os) {
    *os << triggerName(t);
}

class Follows : public PortList,
                public ::testing::WithParamInterface<std::tuple<ChangeCase, Trigger>> {};

TEST_P(Follows, TheServiceAndKeepsTheChoiceByName) {
    const ChangeCase& c = std::get<0>(GetParam());
    const Trigger how = std::get<1>(GetParam());
    if (how == Trigger::Poll) {
        // ALSA: the port list gives no notice.
        fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    }
    Window w = makeWindow(c.before);
    loadFile(*w);
    if (c.chosen >= 0) {
        ASSERT_TRUE(choosePort(*w, c.chosen));
    }
    const std::string statusBefore = labelOf(w->lblStatus);

    changePorts(c.after);
    relist(*w, how);

    EXPECT_EQ(w->portNames, c.after);
    EXPECT_EQ(w->nPorts, static_cast<std::int32_t>(c.after.size()));
    EXPECT_EQ(entriesOf(w->cmbMIDIOUT), entriesFor(c.after));
    EXPECT_EQ(w->selectedPort, c.chosenAfter);
    EXPECT_EQ(w->cmbMIDIOUT->GetSelection(), c.chosenAfter);
    const bool open = c.chosenAfter >= 0;
    EXPECT_EQ(w->portOpen, open);
    EXPECT_EQ(w->midiout->isPortOpen(), open);
    EXPECT_EQ(w->btnSend->IsEnabled(), open);
    // The ready text stays while its port does, and gives way to the wait
    // for it once it goes; the file's text is not a count.
    if (c.chosen >= 0 && !open) {
        EXPECT_EQ(labelOf(w->lblStatus),
                  awaitingText(c.before[static_cast<std::size_t>(c.chosen)]));
    } else {
        EXPECT_EQ(labelOf(w->lblStatus), statusBefore);
    }

    // Every entry now listed opens the port it names, at its number now.
    for (std::size_t i = 0; i < c.after.size(); ++i) {
        ASSERT_TRUE(choosePort(*w, static_cast<int>(i)));
        EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port " + c.after[i] + " Ready.");
        EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Open).back().port, i);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Follows,
    ::testing::Combine(
        ::testing::Values(ChangeCase{"AddedToNone", {}, -1, {"New"}, -1},
                          ChangeCase{"AddedBeforeTheChosen", {"A"}, 0, {"New", "A"}, 1},
                          ChangeCase{"AnotherRemoved", {"A", "B"}, 1, {"B"}, 0},
                          ChangeCase{"TheChosenRemoved", {"A", "B"}, 0, {"B"}, -1},
                          ChangeCase{"AnotherRenamed", {"A", "B"}, 1, {"A 2", "B"}, 1},
                          ChangeCase{"TheChosenRenamed", {"A", "B"}, 0, {"A 2", "B"}, -1},
                          ChangeCase{"AllGone", {"A"}, 0, {}, -1}),
        ::testing::Values(Trigger::Notice, Trigger::Dropdown, Trigger::Poll)),
    [](const ::testing::TestParamInfo<std::tuple<ChangeCase, Trigger>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               triggerName(std::get<1>(info.param));
    });

TEST_F(PortList, TheCountOnTheStatusLineFollows) {
    Window w = makeWindow({"A"});
    ASSERT_EQ(labelOf(w->lblStatus), foundText(1));
    changePorts({"A", "B", "C"});
    w->portTick();
    EXPECT_EQ(labelOf(w->lblStatus), foundText(3));
    changePorts({});
    w->portTick();
    EXPECT_EQ(labelOf(w->lblStatus), foundText(0));
}

TEST_F(PortList, WithNoticesTheListIsReadOnlyAfterOne) {
    Window w = makeWindow({"A"});
    const std::size_t creates = fakemidi::callsOf(fakemidi::Call::Create).size();
    // Changed without a notice, a second later: nothing is read.
    fakemidi::setPorts({"A", "B"});
    w->portsListedAt -= std::chrono::seconds(1);
    w->portTick();
    EXPECT_EQ(w->portNames, std::vector<std::string>{"A"});
    changePorts({"A", "B"});
    w->portTick();
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Create).size(), creates) << "no object made anew";
}

TEST_F(PortList, WithoutNoticesThePollWaitsASecond) {
    fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    Window w = makeWindow({"A"});
    w->portsListedAt = std::chrono::steady_clock::now();
    fakemidi::setPorts({"A", "B"});
    w->portTick();
    EXPECT_EQ(w->portNames, std::vector<std::string>{"A"});
    w->portsListedAt -= std::chrono::seconds(1);
    w->portTick();
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A", "B"}));
}

// ---------------------------------------------------------------------------
// The chosen port goes and comes back, as an instrument switched off and on
// in its update mode does

// The open calls made so far, as port numbers.
std::vector<unsigned> opens() {
    std::vector<unsigned> out;
    for (const fakemidi::Call& c : fakemidi::callsOf(fakemidi::Call::Open))
        out.push_back(c.port);
    return out;
}

class PowerCycle : public PortList, public ::testing::WithParamInterface<Trigger> {};

TEST_P(PowerCycle, BeforeSendThePortIsAwaitedThenOpenedAfreshAndSendsAll) {
    const Trigger how = GetParam();
    if (how == Trigger::Poll)
        fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    Window w = makeWindow({"Synth", "Other"});
    loadFile(*w);
    ASSERT_TRUE(choosePort(*w, 0));
    ASSERT_TRUE(w->btnSend->IsEnabled());

    changePorts({"Other"});
    relist(*w, how);
    EXPECT_EQ(labelOf(w->lblStatus), awaitingText("Synth"));
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_FALSE(w->portOpen);
    EXPECT_FALSE(w->midiout->isPortOpen());
    EXPECT_EQ(w->selectedPort, -1);
    // Looked at again while still gone: still awaited, nothing opened.
    relist(*w, how);
    EXPECT_EQ(labelOf(w->lblStatus), awaitingText("Synth"));
    EXPECT_EQ(opens(), std::vector<unsigned>{0});

    // Back, listed after the other now: opened at its number now, by itself.
    changePorts({"Other", "Synth"});
    relist(*w, how);
    EXPECT_EQ(opens(), (std::vector<unsigned>{0, 1}));
    EXPECT_TRUE(w->portOpen);
    EXPECT_TRUE(w->midiout->isPortOpen());
    EXPECT_EQ(w->selectedPort, 1);
    EXPECT_EQ(w->cmbMIDIOUT->GetSelection(), 1);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Synth Ready.");
    ASSERT_TRUE(w->btnSend->IsEnabled());

    ASSERT_TRUE(click(w->btnSend));
    tickPacedUntilIdle(*w);
    EXPECT_EQ(sentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}));
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");
}

INSTANTIATE_TEST_SUITE_P(Triggers, PowerCycle,
                         ::testing::Values(Trigger::Notice, Trigger::Dropdown, Trigger::Poll),
                         [](const ::testing::TestParamInfo<Trigger>& info) {
                             return std::string(triggerName(info.param));
                         });

TEST_F(PortList, AfterDoneTheInstrumentRestartingKeepsTheOutcomeOnTheLine) {
    Window w = makeWindow({"Synth"});
    loadFile(*w);
    ASSERT_TRUE(choosePort(*w, 0));
    ASSERT_TRUE(click(w->btnSend));
    tickUntilIdle(*w);
    ASSERT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");

    // Into its new firmware: away, then back under its name.
    changePorts({});
    w->portTick();
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");
    EXPECT_FALSE(w->btnSend->IsEnabled());
    changePorts({"Synth"});
    w->portTick();
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");
    EXPECT_TRUE(w->portOpen);
    EXPECT_TRUE(w->btnSend->IsEnabled());
}

TEST_F(PortList, OffAndOnBetweenTwoLooksThePortIsOpenedAfresh) {
    Window w = makeWindow({"Synth"});
    ASSERT_TRUE(choosePort(*w, 0));
    w->lblStatus->SetLabel("something else");
    // Gone and back before the window looked: listed as before, and what
    // was opened is no longer connected.
    fakemidi::disconnect("Synth");
    changePorts({"Synth"});
    w->portTick();
    EXPECT_EQ(opens(), (std::vector<unsigned>{0, 0}));
    EXPECT_TRUE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Synth Ready.");
    // Connected again: the next look leaves it be.
    changePorts({"Synth"});
    w->portTick();
    EXPECT_EQ(opens().size(), 2u);
}

TEST_F(PortList, ChoosingAnotherPortEndsTheWait) {
    Window w = makeWindow({"Synth", "Other"});
    ASSERT_TRUE(choosePort(*w, 0));
    changePorts({"Other"});
    w->portTick();
    ASSERT_EQ(labelOf(w->lblStatus), awaitingText("Synth"));
    ASSERT_TRUE(choosePort(*w, 0));
    changePorts({"Synth", "Other"});
    w->portTick();
    EXPECT_EQ(w->selectedPort, 1);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Other Ready.");
    EXPECT_EQ(opens(), (std::vector<unsigned>{0, 0}));
}

TEST_F(PortList, APortBackThatCannotBeOpenedIsToldAndNoLongerAwaited) {
    Window w = makeWindow({"Synth"});
    loadFile(*w);
    ASSERT_TRUE(choosePort(*w, 0));
    changePorts({});
    w->portTick();
    ASSERT_EQ(labelOf(w->lblStatus), awaitingText("Synth"));
    fakemidi::state().failingOpens = {0};
    changePorts({"Synth"});
    wxTEST_DIALOG(w->portTick(), ExpectAlert("Unable to open MIDI Output port: Synth", w.get()));
    EXPECT_FALSE(w->portOpen);
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_EQ(labelOf(w->lblStatus), foundText(1));
    // Chosen still, as after a failed choice; the next look tries nothing.
    EXPECT_EQ(w->selectedPort, 0);
    const std::size_t tried = opens().size();
    changePorts({"Synth"});
    w->portTick();
    EXPECT_EQ(opens().size(), tried);
}

TEST_F(PortList, AfterAServiceRestartNothingIsAwaited) {
    Window w = makeWindow({"Synth"});
    ASSERT_TRUE(choosePort(*w, 0));
    changePorts({});
    w->portTick();
    ASSERT_EQ(labelOf(w->lblStatus), awaitingText("Synth"));
    // The port chosen was on the server that went, as is everything else.
    fakemidi::state().serverAlive = false;
    fakemidi::state().watchFails = true;
    w->portTick();
    EXPECT_EQ(labelOf(w->lblStatus), foundText(0));
    // The next server, with a port of that name.
    fakemidi::state().serverAlive = true;
    fakemidi::state().watchFails = false;
    fakemidi::setPorts({"Synth"});
    w->portsListedAt -= std::chrono::seconds(1);
    w->portTick();
    EXPECT_EQ(w->portNames, std::vector<std::string>{"Synth"});
    EXPECT_EQ(w->selectedPort, -1);
    EXPECT_FALSE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), foundText(1));
}

// Answers a box once `whileOpen` has run, as the window's timers run while
// a real box waits for its answer.
struct AnswerAfter : public wxExpectModalBase<wxMessageDialog, AnswerAfter> {
    explicit AnswerAfter(std::function<void()> f) : whileOpen(std::move(f)) {}
    int OnInvoked(wxMessageDialog*) const override {
        whileOpen();
        return wxID_OK;
    }
    std::function<void()> whileOpen;
};

TEST_F(PortList, WhileThePortGoneBoxIsOpenTheListWaitsForIt) {
    Window w = makeWindow({"Synth", "Other"});
    loadFile(*w);
    ASSERT_TRUE(choosePort(*w, 0));
    ASSERT_TRUE(click(w->btnSend));
    w->tick();
    changePorts({"Other"});
    wxTEST_DIALOG(w->tick(), AnswerAfter([&] {
                      w->portTick();
                      EXPECT_EQ(w->portNames, (std::vector<std::string>{"Synth", "Other"}));
                  }));
    EXPECT_EQ(
        labelOf(w->lblStatus),
        "ERROR: The MIDI port is gone: Synth.\nSent 3 of 6 bytes. The update is not complete.");
    // Once it is closed, the wait is told where the box's reason was; how far
    // the update got stays under it.
    w->portTick();
    EXPECT_EQ(w->portNames, std::vector<std::string>{"Other"});
    EXPECT_EQ(labelOf(w->lblStatus),
              awaitingText("Synth") + "\nSent 3 of 6 bytes. The update is not complete.");
}

// After a transfer that found the port gone: how it went, and how it came back.
struct ReturnCase {
    const char* name;
    std::function<void()> loseIt;
    bool awaited;                 // not listed once the box is closed
    std::function<void()> backIt; // while awaited
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class AfterGone : public PortList, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(AfterGone, ThePortIsAwaitedAndOpenedAfreshAndSendStartsFromTheFirstMessage) {
    const ReturnCase& c = GetParam();
    const Bytes plain = sysexStream({4, 5, 6});
    Window w = makeWindow({"Synth", "Other"});
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(choosePort(*w, 0));
    ASSERT_TRUE(click(w->btnSend));
    w->tick();
    ASSERT_EQ(sentMessages().size(), 1u);

    c.loseIt();
    const std::string gone = "ERROR: The MIDI port is gone: Synth\nSent " +
                             std::to_string(cutStream(plain)[0].size()) + " of " +
                             std::to_string(plain.size()) + " bytes. The update is not complete.";
    wxTEST_DIALOG(w->tick(), ExpectAlert(wxString::FromUTF8(gone), w.get()));
    ASSERT_FALSE(w->sending);
    // How far the failed update got stays on the line until the next one.
    const std::string outcome = gone.substr(gone.find('\n'));

    const std::size_t opened = opens().size();
    w->portTick();
    if (c.awaited) {
        EXPECT_EQ(labelOf(w->lblStatus), awaitingText("Synth") + outcome);
        EXPECT_FALSE(w->btnSend->IsEnabled());
        EXPECT_FALSE(w->portOpen);
        EXPECT_EQ(opens().size(), opened);
        c.backIt();
        w->portTick();
    }
    EXPECT_EQ(opens().size(), opened + 1) << "opened afresh, by itself";
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Synth Ready." + outcome);
    ASSERT_TRUE(w->btnSend->IsEnabled());

    ASSERT_TRUE(click(w->btnSend));
    EXPECT_EQ(opens().size(), opened + 1) << "the port opened is the one sent to";
    tickUntilIdle(*w);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    const std::vector<Bytes> sent = sentMessages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(std::vector<Bytes>(sent.begin() + 1, sent.end()), cutStream(plain));
}

INSTANTIATE_TEST_SUITE_P(
    HowItWentAndCame, AfterGone,
    ::testing::Values(
        ReturnCase{"SwitchedOffThenOn", [] { fakemidi::changePorts({"Other"}); }, true,
                   [] {
                       fakemidi::changePorts({"Other", "Synth"});
                   }},
        ReturnCase{"BackBeforeTheBoxClosed", [] { fakemidi::disconnect("Synth"); }, false, nullptr},
        ReturnCase{"EveryPortGoneThenBack", [] { fakemidi::changePorts({}); }, true,
                   [] { fakemidi::changePorts({"Synth"}); }}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// During a transfer

TEST_F(PortList, NothingChangesDuringATransferAndTheListFollowsAfterIt) {
    Window w = makeWindow({"A", "B"});
    loadFile(*w);
    ASSERT_TRUE(choosePort(*w, 1));
    ASSERT_TRUE(click(w->btnSend));
    ASSERT_TRUE(w->sending);

    changePorts({"New", "B"});
    for (Trigger how : {Trigger::Notice, Trigger::Dropdown, Trigger::Poll})
        relist(*w, how);
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(entriesOf(w->cmbMIDIOUT), entriesFor({"A", "B"}));
    EXPECT_EQ(w->selectedPort, 1);
    EXPECT_TRUE(w->portOpen);

    tickUntilIdle(*w);
    ASSERT_FALSE(w->sending);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");
    w->portTick();
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"New", "B"}));
    EXPECT_EQ(w->selectedPort, 1);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.") << "the transfer's outcome stays";
}

// ---------------------------------------------------------------------------
// The service restarts

TEST_F(PortList, AfterAServiceRestartItsPortsAreListedAndOpenedOnANewObject) {
    Window w = makeWindow({"A"});
    ASSERT_TRUE(choosePort(*w, 0));
    const std::size_t created = fakemidi::callsOf(fakemidi::Call::Create).size();
    const std::size_t destroyed = fakemidi::callsOf(fakemidi::Call::Destroy).size();

    // The server goes: the old object would list its ports for good. A new
    // object finds no server yet, and no server means no ports.
    fakemidi::state().serverAlive = false;
    fakemidi::state().watchFails = true;
    fakemidi::setPorts({"A", "After"});
    w->portTick();
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Create).size(), created + 1);
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Destroy).size(), destroyed + 1);
    EXPECT_TRUE(w->portNames.empty());
    EXPECT_EQ(w->selectedPort, -1) << "the port chosen was on the server that went";
    EXPECT_FALSE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), foundText(0));
    const int asked = fakemidi::state().portCountsAsked;
    w->portsListedAt -= std::chrono::seconds(1);
    w->portTick();
    EXPECT_EQ(fakemidi::state().portCountsAsked, asked)
        << "an object without a server is not asked: RtMidi's JACK output leaks at each question";

    // The new server: at the next look, an object of its own lists its ports.
    fakemidi::state().serverAlive = true;
    fakemidi::state().watchFails = false;
    w->portsListedAt -= std::chrono::seconds(1);
    w->portTick();
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Create).size(), created + 2);
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Destroy).size(), destroyed + 2);
    EXPECT_EQ(fakemidi::state().live, 1);
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Create).back().clientName, "Orvik Updater");
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A", "After"}));
    EXPECT_EQ(entriesOf(w->cmbMIDIOUT), entriesFor({"A", "After"}));
    EXPECT_EQ(labelOf(w->lblStatus), foundText(2));

    // The new server's notices reach the window again, and its ports open.
    w->portTick();
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Create).size(), created + 2) << "made anew once";
    ASSERT_TRUE(choosePort(*w, 1));
    EXPECT_TRUE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port After Ready.");
    changePorts({"After"});
    w->portTick();
    EXPECT_EQ(w->selectedPort, 0);
    EXPECT_TRUE(w->midiout->isPortOpen());
}

TEST_F(PortList, AServerThatComesAfterTheWindowIsWatchedAndListed) {
    fakemidi::state().watchFails = true;
    Window w = makeWindow({});
    fakemidi::state().watchFails = false;
    fakemidi::setPorts({"Late"});
    w->portsListedAt -= std::chrono::seconds(1);
    w->portTick();
    EXPECT_EQ(w->portNames, std::vector<std::string>{"Late"});
    EXPECT_TRUE(w->midiSession().serverWatch()) << "its notices from now on";
    changePorts({"Late", "Later"});
    w->portTick();
    EXPECT_EQ(w->nPorts, 2);
}

TEST_F(PortList, ANameThatComesLaterIsShownEscapedInTheListAndTheStatusLine) {
    // A terminal's clear-screen, a right-to-left override and a byte that is
    // not UTF-8: none of them may act on the list row or the label.
    const std::string odd = "Synth\x1b[2J\xe2\x80\xae"
                            "615\xff:In";
    const std::string shown = "Synth\\x1b[2J\\xe2\\x80\\xae615\\xff:In";
    Window w = makeWindow({"A"});
    changePorts({"A", odd});
    relist(*w, Trigger::Notice);
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A", odd}));
    EXPECT_EQ(entriesOf(w->cmbMIDIOUT), (std::vector<std::string>{"1) A", "2) " + shown}));

    ASSERT_TRUE(choosePort(*w, 1));
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Open).back().port, 1u) << "opened by its bytes";
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port " + shown + " Ready.");
    // That text is known as the port's own: once the port goes, the wait for
    // it replaces it, the name as escaped.
    changePorts({"A"});
    relist(*w, Trigger::Notice);
    EXPECT_EQ(labelOf(w->lblStatus), awaitingText(shown));
}

} // namespace

// ---------------------------------------------------------------------------
// The ALSA sequencer and a JACK server both running

// The double with the sequencer as RtMidi's choice, and a JACK server beside it.
class BothServices : public PortList {
protected:
    void SetUp() override {
        PortList::SetUp();
        fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
    }
    static void setAlsa(const std::vector<std::string>& names) {
        fakemidi::state().ports[RtMidi::LINUX_ALSA] = names;
    }
    // As the JACK server does: with a port notice.
    static void setJack(const std::vector<std::string>& names) {
        fakemidi::state().ports[RtMidi::UNIX_JACK] = names;
        ++fakemidi::state().portChanges;
    }
    Window makeBoth(const std::vector<std::string>& alsa, const std::vector<std::string>& jack) {
        setAlsa(alsa);
        setJack(jack);
        return showWindow();
    }
    // The open calls made so far: their backends and port numbers.
    static std::vector<std::pair<RtMidi::Api, unsigned>> openedOn() {
        std::vector<std::pair<RtMidi::Api, unsigned>> out;
        for (const fakemidi::Call& c : fakemidi::callsOf(fakemidi::Call::Open))
            out.emplace_back(c.api, c.port);
        return out;
    }
};

TEST_F(BothServices, BothAreListedJacksMarkedAndEachPortIsSentToOnItsService) {
    Window w = makeBoth({"Synth 128:0"}, {"Synth", "Other"});
    EXPECT_EQ(entriesOf(w->cmbMIDIOUT),
              entriesFor({"Synth 128:0", "Synth (JACK)", "Other (JACK)"}));
    EXPECT_EQ(labelOf(w->lblStatus), foundText(3));
    loadFile(*w);

    using Opened = std::vector<std::pair<RtMidi::Api, unsigned>>;
    ASSERT_TRUE(choosePort(*w, 1));
    EXPECT_EQ(openedOn(), (Opened{{RtMidi::UNIX_JACK, 0}}));
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Synth (JACK) Ready.");
    ASSERT_TRUE(click(w->btnSend));
    tickUntilIdle(*w);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");

    // Back to the sequencer's port of the same instrument.
    ASSERT_TRUE(choosePort(*w, 0));
    EXPECT_EQ(openedOn(), (Opened{{RtMidi::UNIX_JACK, 0}, {RtMidi::LINUX_ALSA, 0}}));
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port Synth 128:0 Ready.");
    ASSERT_TRUE(click(w->btnSend));
    // On the sequencer the next message waits its interval from the send.
    tickPacedUntilIdle(*w);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 6 bytes.");

    std::vector<std::pair<RtMidi::Api, Bytes>> sends;
    for (const fakemidi::Call& c : fakemidi::callsOf(fakemidi::Call::Send))
        sends.emplace_back(c.api, c.bytes);
    const Bytes first{0xF0, 0x01, 0xF7}, second{0xF0, 0x02, 0xF7};
    EXPECT_EQ(sends, (std::vector<std::pair<RtMidi::Api, Bytes>>{{RtMidi::UNIX_JACK, first},
                                                                 {RtMidi::UNIX_JACK, second},
                                                                 {RtMidi::LINUX_ALSA, first},
                                                                 {RtMidi::LINUX_ALSA, second}}));
}

TEST_F(BothServices, TheListFollowsJacksNoticesAtOnceAndTheSequencerAtThePoll) {
    Window w = makeBoth({"A 128:0"}, {"J"});
    WindowProbe probe(*w);
    ASSERT_TRUE(choosePort(*w, 1));
    probe.portsListedAt = std::chrono::steady_clock::now();

    // A JACK port comes: listed at the next tick.
    setJack({"J", "K"});
    probe.portTick();
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A 128:0", "J (JACK)", "K (JACK)"}));
    EXPECT_EQ(w->selectedPort, 1);

    // A sequencer port comes: it gives no notice, and is listed at the poll.
    setAlsa({"A 128:0", "B 129:0"});
    probe.portsListedAt = std::chrono::steady_clock::now();
    probe.portTick();
    EXPECT_EQ(w->portNames.size(), 3u);
    probe.portsListedAt -= std::chrono::seconds(1);
    probe.portTick();
    EXPECT_EQ(w->portNames,
              (std::vector<std::string>{"A 128:0", "B 129:0", "J (JACK)", "K (JACK)"}));
    // The JACK port chosen stays chosen, at its new place, still open.
    EXPECT_EQ(w->selectedPort, 2);
    EXPECT_TRUE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port J (JACK) Ready.");

    // The chosen JACK port goes and comes back: awaited, then opened on JACK.
    setJack({"K"});
    probe.portTick();
    EXPECT_EQ(labelOf(w->lblStatus), awaitingText("J (JACK)"));
    EXPECT_FALSE(w->portOpen);
    setJack({"K", "J"});
    probe.portTick();
    EXPECT_TRUE(w->portOpen);
    EXPECT_EQ(w->selectedPort, 3);
    EXPECT_EQ(openedOn().back(), (std::pair<RtMidi::Api, unsigned>{RtMidi::UNIX_JACK, 1}));
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port J (JACK) Ready.");
}

TEST_F(BothServices, AJackServerThatEndsTakesOnlyItsOwnPortsFromTheList) {
    Window w = makeBoth({"A 128:0"}, {"J"});
    ASSERT_TRUE(choosePort(*w, 1));
    fakemidi::state().serverAlive = false;
    WindowProbe(*w).portTick();
    EXPECT_EQ(w->portNames, std::vector<std::string>{"A 128:0"});
    EXPECT_EQ(labelOf(w->lblStatus), awaitingText("J (JACK)"));
    EXPECT_FALSE(w->portOpen);
    // The sequencer's port is still there to choose.
    ASSERT_TRUE(choosePort(*w, 0));
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port A 128:0 Ready.");
}

TEST_F(BothServices, AJackServerThatComesLaterIsListedBesideTheSequencer) {
    fakemidi::state().jackServerRuns = false;
    Window w = makeBoth({"A 128:0"}, {});
    ASSERT_TRUE(choosePort(*w, 0));
    EXPECT_EQ(w->portNames, std::vector<std::string>{"A 128:0"});

    fakemidi::state().jackServerRuns = true;
    setJack({"J"});
    // Looked for every couple of seconds, on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (w->portNames.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        WindowProbe(*w).portTick();
        wxMilliSleep(5);
    }
    EXPECT_EQ(w->portNames, (std::vector<std::string>{"A 128:0", "J (JACK)"}));
    // The sequencer's port chosen before stays chosen and open.
    EXPECT_EQ(w->selectedPort, 0);
    EXPECT_TRUE(w->portOpen);
    EXPECT_EQ(labelOf(w->lblStatus), "MIDI Port A 128:0 Ready.");
}

TEST_F(BothServices, AFileIsLoadedAgainstTheSmallerLimitOfTheTwoServices) {
    Window w = makeBoth({"A 128:0"}, {"J"});
    // The sequencer's limit, one byte over, would pass on JACK alone.
    Bytes longest(kAlsaMaxMessage + 1, 0x11);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    ASSERT_TRUE(choosePort(*w, 1));
    const std::string path = dir.write("long.syx", longest);
    wxTEST_DIALOG(browse(*w, prompt, path),
                  ExpectAlert(wxString::FromUTF8(
                                  "ERROR: A message in this file is too long for the MIDI "
                                  "service\n: " +
                                  path),
                              w.get()));
    EXPECT_FALSE(w->btnSend->IsEnabled());
}
