// The transfer, tick by tick, on the MIDI double.

#include "tests/window/GuiTestSupport.h"

#include "firmware/core/SysexStream.h"
#include "ui/UiPlatform.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <gtk/gtk.h>
#endif
#include "tests/support/ResidentMemory.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        fakemidi::reset();
        w = makeWindow({"A", "B"});
        ASSERT_TRUE(choosePort(*w, 0));
    }
    void load(const Bytes& payload, const char* name = "fw.syx") {
        browse(*w, prompt, dir.write(name, payload));
    }
    Window w;
    PromptStub prompt;
    ScratchDir dir;
};

const Bytes kTwo{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7};

TEST_F(Transfer, PressStartsWithoutSendingAndLocksTheChoices) {
    load(kTwo);
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_EQ(labelOf(w->lblStatus), "Sending MIDI... Don't touch anything!");
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    EXPECT_TRUE(sentMessages().empty());
    EXPECT_TRUE(w->sending);
    EXPECT_EQ(w->sendPos, 0u);
    EXPECT_TRUE(w->timer.IsRunning());
    EXPECT_EQ(w->timer.GetInterval(), 800);
    // SEND MIDI is the stop control; the file and the port stay as they are.
    EXPECT_TRUE(w->btnSend->IsEnabled());
    EXPECT_FALSE(w->btnOpen->IsEnabled());
    EXPECT_FALSE(w->cmbMIDIOUT->IsEnabled());
}

TEST_F(Transfer, OneMessagePerTickWithProgressThenDone) {
    load(kTwo);
    ASSERT_TRUE(click(w->btnSend));

    tick(*w);
    EXPECT_EQ(sentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
    EXPECT_EQ(labelOf(w->btnSend), "Sent 3/7 bytes (42%)");
    EXPECT_EQ(w->gaugeProgress->GetValue(), 3);
    EXPECT_TRUE(w->sending);
    // The next tick is set for the next slot of the pace, from the press:
    // no later than one interval from now, however late this tick came.
    EXPECT_TRUE(w->timer.IsRunning());
    EXPECT_LE(w->timer.GetInterval(), 800);

    tick(*w);
    EXPECT_EQ(sentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x03, 0xF7}}));
    EXPECT_FALSE(w->sending);
    EXPECT_FALSE(w->timer.IsRunning());
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 7 bytes.");
    EXPECT_EQ(w->gaugeProgress->GetValue(), 0);
    EXPECT_TRUE(w->btnSend->IsEnabled());
    EXPECT_TRUE(w->btnOpen->IsEnabled());
    EXPECT_TRUE(w->cmbMIDIOUT->IsEnabled());

    // A tick that arrives late changes nothing.
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 2u);
}

struct CutCase {
    const char* name;
    Bytes payload;
    std::vector<Bytes> messages;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class Cuts : public Transfer, public ::testing::WithParamInterface<CutCase> {};

TEST_P(Cuts, MessagesHandedOverInOrder) {
    load(GetParam().payload);
    ASSERT_TRUE(click(w->btnSend));
    const int ticks = tickUntilIdle(*w);
    EXPECT_EQ(sentMessages(), GetParam().messages);
    EXPECT_EQ(ticks, static_cast<int>(GetParam().messages.size()));
    EXPECT_EQ(labelOf(w->lblStatus),
              "Done. Sent " + std::to_string(GetParam().payload.size()) + " bytes.");
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, Cuts,
    ::testing::Values(CutCase{"OneMessage", {0xF0, 1, 2, 3, 0xF7}, {{0xF0, 1, 2, 3, 0xF7}}},
                      CutCase{"MessagesWithoutData",
                              {0xF0, 0xF7, 0xF0, 0xF7, 0xF0, 5, 0xF7},
                              {{0xF0, 0xF7}, {0xF0, 0xF7}, {0xF0, 5, 0xF7}}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(Transfer, ADecipheredContainerGoesOutPlain) {
    load(makeContainer("FW", kTwo), "fw.ofw");
    ASSERT_TRUE(click(w->btnSend));
    tickUntilIdle(*w);
    EXPECT_EQ(sentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x03, 0xF7}}));
}

TEST_F(Transfer, PressingAgainStopsAndTheNextStartBeginsAtByteZero) {
    load(kTwo);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_FALSE(w->sending);
    EXPECT_FALSE(w->timer.IsRunning());
    EXPECT_EQ(labelOf(w->lblStatus), "Stopped. Sent 3 of 7 bytes. The update is not complete.");
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    EXPECT_EQ(w->gaugeProgress->GetValue(), 0);
    EXPECT_TRUE(w->btnOpen->IsEnabled());
    EXPECT_TRUE(w->cmbMIDIOUT->IsEnabled());
    EXPECT_EQ(sentMessages().size(), 1u);

    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    EXPECT_EQ(sentMessages().back(), (Bytes{0xF0, 0x01, 0xF7}));
}

// ---------------------------------------------------------------------------
// A send that fails ends the transfer

struct FailCase {
    const char* name;
    std::size_t failingSend;
    bool warningOnly;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class SendFails : public Transfer, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SendFails, StopsWithTheAlertAndNeverSaysDone) {
    const Bytes three{0xF0, 1, 0xF7, 0xF0, 2, 0xF7, 0xF0, 3, 0xF7};
    load(three);
    if (GetParam().warningOnly)
        fakemidi::state().warningSends = {GetParam().failingSend};
    else
        fakemidi::state().failingSends = {GetParam().failingSend};
    ASSERT_TRUE(click(w->btnSend));
    for (std::size_t i = 0; i < GetParam().failingSend; ++i)
        tick(*w);
    ASSERT_TRUE(w->sending);

    // The timer is stopped before the box opens: no tick comes while it shows.
    struct TimerStopped : public wxExpectModalBase<wxMessageDialog, TimerStopped> {
        MainWindow* window;
        explicit TimerStopped(MainWindow* m) : window(m) {}
        int OnInvoked(wxMessageDialog* dlg) const override {
            EXPECT_EQ(dlg->GetMessage(), "Unknown error sending MIDI data.");
            EXPECT_EQ(dlg->GetParent(), window);
            EXPECT_FALSE(WindowProbe(*window).timer.IsRunning());
            EXPECT_FALSE(WindowProbe(*window).sending);
            return wxID_OK;
        }
    };
    wxTEST_DIALOG(tick(*w), TimerStopped(w.get()));

    EXPECT_FALSE(w->sending);
    EXPECT_NE(labelOf(w->lblStatus).rfind("Done.", 0), 0u);
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    EXPECT_TRUE(w->btnOpen->IsEnabled());
    EXPECT_TRUE(w->cmbMIDIOUT->IsEnabled());
    EXPECT_FALSE(w->timer.IsRunning());
    EXPECT_EQ(sentMessages().size(), GetParam().failingSend);
}

INSTANTIATE_TEST_SUITE_P(Where, SendFails,
                         ::testing::Values(FailCase{"First", 0, false},
                                           FailCase{"Middle", 1, false}, FailCase{"Last", 2, false},
                                           FailCase{"WarningOnly", 1, true}),
                         [](const ::testing::TestParamInfo<FailCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// ALSA: what the sequencer tells beside RtMidi ends the transfer truthfully

struct AlsaCase {
    const char* name;
    Bytes payload;
    std::size_t largest;              // the most the port takes, from the press on
    std::function<void()> afterFirst; // what changes once the first message is out
    std::size_t sends;                // messages handed over in all
    const char* alert;
};

void PrintTo(const AlsaCase& c, std::ostream* os) {
    *os << c.name;
}

class AlsaEnds : public ::testing::TestWithParam<AlsaCase> {
protected:
    void SetUp() override {
        fakemidi::reset();
        fakemidi::state().defaultApi = RtMidi::LINUX_ALSA;
        w = makeWindow({"A", "B"});
        ASSERT_TRUE(choosePort(*w, 0));
    }
    Window w;
    PromptStub prompt;
    ScratchDir dir;
};

TEST_P(AlsaEnds, WithTheAlertAndTheCountsNeverDone) {
    const AlsaCase& c = GetParam();
    browse(*w, prompt, dir.write("fw.syx", c.payload));
    fakemidi::state().alsaPortLargest = c.largest;
    if (c.sends == 0) {
        wxTEST_DIALOG(ASSERT_TRUE(click(w->btnSend)), ExpectAlert(c.alert, w.get()));
        EXPECT_FALSE(w->sending);
    } else {
        ASSERT_TRUE(click(w->btnSend));
        tick(*w);
        c.afterFirst();
        wxTEST_DIALOG(tickPacedUntilIdle(*w), ExpectAlert(c.alert, w.get()));
    }
    EXPECT_EQ(sentMessages().size(), c.sends);
    EXPECT_NE(labelOf(w->lblStatus).rfind("Done.", 0), 0u);
    EXPECT_TRUE(w->btnOpen->IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlsaEnds,
    ::testing::Values(
        AlsaCase{"NoRoomAtTheReceiver", kTwo, 100, [] { fakemidi::state().alsaPortRoom = 3; }, 1,
                 "ERROR: The MIDI service did not deliver message 2: the receiving program has no "
                 "room for it (it has stopped reading)\nSent 3 of 7 bytes. The update is not "
                 "complete."},
        AlsaCase{"SubscriptionCut", kTwo, 100, [] { fakemidi::state().alsaSubscribed = false; }, 1,
                 "ERROR: The MIDI port is gone: A\nSent 3 of 7 bytes. The update is not complete."},
        AlsaCase{"PortTakesLess", kTwo, 3, [] {}, 0,
                 "ERROR: A message in this file is too long for this MIDI port: 4 bytes; it takes "
                 "at most 3.\nNothing was sent."}),
    [](const ::testing::TestParamInfo<AlsaCase>& info) { return std::string(info.param.name); });

TEST_F(Transfer, TheLargestMessageJackCarriesGoesOut) {
    Bytes big(16379, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    load(big);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    EXPECT_EQ(sentMessages(), std::vector<Bytes>{big});
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 16379 bytes.");
}

// ---------------------------------------------------------------------------
// The port is watched

// The alert that ends a transfer whose port has gone, checked as the box
// opens: the transfer has stopped already and nothing says Done.
struct ExpectPortGone : public wxExpectModalBase<wxMessageDialog, ExpectPortGone> {
    MainWindow* window;
    std::string text;
    ExpectPortGone(MainWindow* m, std::string t) : window(m), text(std::move(t)) {}
    int OnInvoked(wxMessageDialog* dlg) const override {
        EXPECT_EQ(dlg->GetMessage().utf8_string(), text);
        EXPECT_EQ(dlg->GetParent(), window);
        EXPECT_FALSE(WindowProbe(*window).timer.IsRunning());
        EXPECT_FALSE(WindowProbe(*window).sending);
        EXPECT_EQ(labelOf(WindowProbe(*window).lblStatus), "");
        return wxID_OK;
    }
};

struct GoneCase {
    const char* name;
    int ticksBefore; // ticks that go out normally first
    std::function<void()> loseIt;
    std::size_t sent; // messages handed over in all
    int bytes;        // the count the alert gives
};

// Names the case in test output.
void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class PortGone : public Transfer, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(PortGone, EndsTheTransferWithTheAlertAndNoDone) {
    const GoneCase& c = GetParam();
    const Bytes three{0xF0, 1, 0xF7, 0xF0, 2, 0xF7, 0xF0, 3, 0xF7};
    load(three);
    ASSERT_TRUE(click(w->btnSend));
    for (int i = 0; i < c.ticksBefore; ++i)
        tick(*w);
    ASSERT_TRUE(w->sending);
    c.loseIt();
    wxTEST_DIALOG(tick(*w),
                  ExpectPortGone(w.get(), "ERROR: The MIDI port is gone: A\nSent " +
                                              std::to_string(c.bytes) +
                                              " of 9 bytes. The update is not complete."));
    EXPECT_EQ(sentMessages().size(), c.sent);
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    EXPECT_TRUE(w->btnOpen->IsEnabled());
    tick(*w); // a late tick sends nothing more
    EXPECT_EQ(sentMessages().size(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    HowAndWhen, PortGone,
    ::testing::Values(
        GoneCase{"UnpluggedBeforeTheFirst", 0, [] { fakemidi::setPorts({"B"}); }, 0, 0},
        GoneCase{"ReceiverQuitMidway", 1, [] { fakemidi::setPorts({"B"}); }, 1, 3},
        // Another port under the old name, which a patchbay connected to ours.
        GoneCase{"RestartedAndReconnectedMidway", 1, [] { fakemidi::reregister("A", true); }, 1, 3},
        GoneCase{"RenamedMidway", 1,
                 [] {
                     fakemidi::setPorts({"A2", "B"});
                 },
                 1, 3},
        GoneCase{"ServerDiedMidway", 2, [] { fakemidi::state().serverAlive = false; }, 2, 6}),
    [](const ::testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

// Another program's messages would land inside the update's frames.
TEST_F(Transfer, AnotherSenderOnThePortRefusesThePress) {
    load(kTwo);
    fakemidi::connect("Seq:Clock\x1b", "A");
    fakemidi::connect("Keys:Out", "A");
    wxTEST_DIALOG(click(w->btnSend),
                  ExpectAlert(wxString::FromUTF8(
                                  "ERROR: Another program is connected to this port: A\nConnected: "
                                  "Keys:Out, Seq:Clock\\x1b\nIts messages would mix into the "
                                  "update. Disconnect it, then press SEND MIDI again."),
                              w.get()));
    EXPECT_FALSE(w->sending);
    tick(*w);
    EXPECT_TRUE(sentMessages().empty());
}

TEST_F(Transfer, AnotherSenderConnectingMidwayFailsTheUpdate) {
    const Bytes three{0xF0, 1, 0xF7, 0xF0, 2, 0xF7, 0xF0, 3, 0xF7};
    load(three);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    fakemidi::connect("Seq:Clock", "A");
    wxTEST_DIALOG(tick(*w),
                  ExpectAlert(wxString::FromUTF8("ERROR: Another program connected to this port "
                                                 "during the update: A\nSent 3 of 9 bytes. The "
                                                 "update is not complete."),
                              w.get()));
    EXPECT_EQ(sentMessages().size(), 1u);
    EXPECT_FALSE(w->sending);
}

TEST_F(Transfer, TheServerDyingRightAfterTheLastMessageIsNoDone) {
    const Bytes three{0xF0, 1, 0xF7, 0xF0, 2, 0xF7, 0xF0, 3, 0xF7};
    load(three);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    tick(*w);
    // The check before the last message passes; the one before Done does
    // not, and the last message, never taken, is not counted.
    fakemidi::state().onSend = [] { fakemidi::state().serverAlive = false; };
    wxTEST_DIALOG(tick(*w),
                  ExpectPortGone(w.get(), "ERROR: The MIDI port is gone: A\nSent 6 of 9 bytes. "
                                          "The update is not complete."));
    EXPECT_EQ(sentMessages().size(), 3u);
    EXPECT_NE(labelOf(w->lblStatus).rfind("Done.", 0), 0u);
}

TEST_F(Transfer, AServerThatTakesNothingHoldsTheNextMessage) {
    const Bytes three{0xF0, 1, 0xF7, 0xF0, 2, 0xF7, 0xF0, 3, 0xF7};
    load(three);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    // The server stops with the second message in flight: sending the third
    // could spin in the library for good.
    fakemidi::state().onSend = [] { fakemidi::state().serverDrains = false; };
    tick(*w);
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 2u);
    EXPECT_TRUE(w->sending);
    EXPECT_EQ(labelOf(w->btnSend), "Sent 3/9 bytes (33%)");
    EXPECT_EQ(labelOf(w->lblStatus), "Waiting for the MIDI service...");
    fakemidi::state().onSend = nullptr;
    // It runs again: the transfer goes on where it stood. The third's slot
    // has come, and the second reached the instrument long enough ago: it
    // goes as soon as the second is seen taken.
    fakemidi::state().serverDrains = true;
    WindowProbe(*w).poll();
    EXPECT_FALSE(w->sending);
    EXPECT_EQ(sentMessages(),
              (std::vector<Bytes>{{0xF0, 1, 0xF7}, {0xF0, 2, 0xF7}, {0xF0, 3, 0xF7}}));
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
}

TEST_F(Transfer, ThePressStopsATransferThatIsHeld) {
    load(kTwo);
    ASSERT_TRUE(click(w->btnSend));
    // The first message goes into an empty buffer, stopped server or not.
    fakemidi::state().serverDrains = false;
    tick(*w);
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 1u);
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_FALSE(w->sending);
    // The message in flight is not counted until the server takes it.
    EXPECT_EQ(labelOf(w->lblStatus), "Stopped. Sent 0 of 7 bytes. The update is not complete.");
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 1u);
    fakemidi::state().serverDrains = true;
    WindowProbe(*w).poll();
    EXPECT_EQ(labelOf(w->lblStatus), "Stopped. Sent 3 of 7 bytes. The update is not complete.");
}

TEST_F(Transfer, ClosingWithAStoppedServerLeavesTheOutputAsItIs) {
    load(kTwo);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    fakemidi::state().serverDrains = false;
    const int live = fakemidi::state().live;
    w.reset();
    // Closing the port or the client would wait for the server's answer.
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Destroy).empty());
    EXPECT_EQ(fakemidi::state().live, live);
}

// ---------------------------------------------------------------------------
// What the MIDI service does with the messages

const Bytes kThree{0xF0, 1, 0xF7, 0xF0, 2, 0xF7, 0xF0, 3, 0xF7};

std::size_t opens() {
    return fakemidi::callsOf(fakemidi::Call::Open).size();
}

TEST_F(Transfer, AnInstrumentThatRestartedIsGoneThenSendOpensItAfresh) {
    load(kThree);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    // Power-cycled: listed under the same name as before, no longer connected.
    fakemidi::disconnect("A");
    wxTEST_DIALOG(tick(*w), ExpectPortGone(w.get(), "ERROR: The MIDI port is gone: A\nSent 3 of 9 "
                                                    "bytes. The update is not complete."));
    EXPECT_EQ(labelOf(w->lblStatus),
              "ERROR: The MIDI port is gone: A.\nSent 3 of 9 bytes. The update is not complete.");
    EXPECT_EQ(sentMessages().size(), 1u);

    const std::size_t before = opens();
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_EQ(opens(), before + 1);
    EXPECT_EQ(tickUntilIdle(*w), 3);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
    const std::vector<Bytes> sent = sentMessages();
    EXPECT_EQ(std::vector<Bytes>(sent.begin() + 1, sent.end()), cutStream(kThree));
}

TEST_F(Transfer, APortThatLostItsConnectionBeforeThePressIsOpenedAfresh) {
    load(kThree);
    fakemidi::disconnect("A");
    const std::size_t before = opens();
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_EQ(opens(), before + 1);
    tickUntilIdle(*w);
    EXPECT_EQ(sentMessages(), cutStream(kThree));
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
}

TEST_F(Transfer, APressWhenThePortIsNoLongerListedSaysSoAndStartsNothing) {
    load(kThree);
    fakemidi::setPorts({"B"});
    wxTEST_DIALOG(click(w->btnSend), ExpectAlert("Unable to open MIDI Output port: A", w.get()));
    EXPECT_FALSE(w->sending);
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_TRUE(sentMessages().empty());
}

TEST_F(Transfer, NothingIsHandedOverWhileTheServerRunsNoCycles) {
    load(kThree);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    // Held (stopped) with nothing in flight: a message handed over now would
    // wait in the library's buffer and could be dropped as the server resumes.
    fakemidi::state().serverRuns = false;
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 1u);
    EXPECT_EQ(labelOf(w->lblStatus), "Waiting for the MIDI service...");
    // Held past the limit, it is the stall failure.
    w->letTimePass(kStallTimeout);
    wxTEST_DIALOG(tick(*w), ExpectAlert("ERROR: The MIDI service stopped answering: A\nSent 3 of 9 "
                                        "bytes. The update is not complete.",
                                        w.get()));
    // Running again, the next press sends it all.
    fakemidi::state().serverRuns = true;
    ASSERT_TRUE(click(w->btnSend));
    tickUntilIdle(*w);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
}

TEST_F(Transfer, AServiceThatTakesNothingForTheLimitEndsTheTransfer) {
    load(kThree);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    // The server stops with the second message in flight.
    fakemidi::state().onSend = [] { fakemidi::state().serverDrains = false; };
    tick(*w);
    fakemidi::state().onSend = nullptr;
    // Just short of the limit, the transfer waits and says so.
    w->letTimePass(kStallTimeout - std::chrono::milliseconds(500));
    tick(*w);
    EXPECT_TRUE(w->sending);
    EXPECT_EQ(labelOf(w->lblStatus), "Waiting for the MIDI service...");
    w->letTimePass(std::chrono::milliseconds(500));
    wxTEST_DIALOG(tick(*w), ExpectAlert("ERROR: The MIDI service stopped answering: A\nSent 3 of 9 "
                                        "bytes. The update is not complete.",
                                        w.get()));
    EXPECT_FALSE(w->sending);
    EXPECT_FALSE(w->timer.IsRunning());
    EXPECT_FALSE(w->pollTimer.IsRunning());
    EXPECT_EQ(labelOf(w->lblStatus),
              "ERROR: The MIDI service stopped answering: A.\nSent 3 of 9 bytes. The update is not "
              "complete.");
    EXPECT_EQ(sentMessages().size(), 2u);
}

struct XrunCase {
    const char* name;
    std::size_t
        duringSend;    // the overrun comes while send number N (from 1) is in flight; 0: between
    const char* alert; // what the end says instead of Done; null: Done
};

// Names the case in test output.
void PrintTo(const XrunCase& c, std::ostream* os) {
    *os << c.name;
}

class Overrun : public Transfer, public ::testing::WithParamInterface<XrunCase> {};

TEST_P(Overrun, WhileAMessageIsInFlightIsToldInsteadOfDone) {
    const XrunCase& c = GetParam();
    load(kThree);
    const std::size_t during = c.duringSend;
    fakemidi::state().onSend = [during] {
        if (fakemidi::state().sends == during)
            ++fakemidi::state().xruns;
    };
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    if (during == 0)
        ++fakemidi::state().xruns; // the first message is taken, nothing in flight
    if (c.alert) {
        wxTEST_DIALOG(tickUntilIdle(*w), ExpectAlert(c.alert, w.get()));
        EXPECT_NE(labelOf(w->lblStatus).rfind("Done.", 0), 0u);
    } else {
        tickUntilIdle(*w);
        EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
    }
    // The transfer went on to the end either way.
    EXPECT_EQ(sentMessages(), cutStream(kThree));
}

INSTANTIATE_TEST_SUITE_P(
    When, Overrun,
    ::testing::Values(XrunCase{"WithTheSecondInFlight", 2,
                               "ERROR: The MIDI service dropped data while message 2 was in "
                               "flight.\nThe instrument may have missed it. The update is not "
                               "complete."},
                      XrunCase{"WithNothingInFlight", 0, nullptr}),
    [](const ::testing::TestParamInfo<XrunCase>& info) { return std::string(info.param.name); });

TEST_F(Transfer, AMessageTakenLateHoldsTheNextForItsInterval) {
    load(kThree);
    // The server takes the first message only now, as after a stall.
    fakemidi::state().cycleStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 1u);
    EXPECT_TRUE(w->pollTimer.IsRunning());
    // Its interval over, the held one goes between ticks.
    w->letTimePass(kSendInterval);
    WindowProbe(*w).poll();
    EXPECT_EQ(sentMessages().size(), 2u);
}

// Answers the close question with `answer`, checking its words.
struct CloseQuestion : public wxExpectModalBase<wxMessageDialog, CloseQuestion> {
    int answer;
    explicit CloseQuestion(int a) : answer(a) {}
    int OnInvoked(wxMessageDialog* dlg) const override {
        EXPECT_EQ(dlg->GetMessage().utf8_string(),
                  "An update is running. Stop it and close the window?");
        EXPECT_EQ(dlg->GetCaption().utf8_string(), kAppTitle);
        EXPECT_EQ(dlg->GetMessageDialogStyle() & (wxOK | wxYES_NO), wxYES_NO);
        // Enter answers "No": it must not stop an update.
        EXPECT_EQ(dlg->GetMessageDialogStyle() & (wxNO_DEFAULT | wxCANCEL_DEFAULT), wxNO_DEFAULT);
        EXPECT_EQ(dlg->GetMessageDialogStyle() & wxICON_MASK, wxICON_QUESTION);
        return answer;
    }
};

TEST_F(Transfer, ClosingDuringATransferAsksFirst) {
    load(kThree);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    wxTEST_DIALOG(w.get()->Close(), CloseQuestion(wxID_NO));
    EXPECT_TRUE(w->sending);
    EXPECT_FALSE(wxPendingDelete.Member(w.get()));
    tick(*w);
    EXPECT_EQ(sentMessages().size(), 2u);

    MainWindow* frame = w.release();
    wxTEST_DIALOG(frame->Close(), CloseQuestion(wxID_YES));
    EXPECT_FALSE(WindowProbe(*frame).sending);
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    wxTheApp->ProcessIdle();
    EXPECT_EQ(sentMessages().size(), 2u);
}

// The transfer ends by itself while the question is open: the question is
// moot, whatever is answered last, and the window stays with its outcome.
struct EndWhileAsked {
    const char* name;
    Bytes payload;
    std::vector<std::size_t> failingSends;
    const char* alert; // the failure's box while the question is open, or null
    int answer;        // what the question gives back once closed
    const char* status;
};

void PrintTo(const EndWhileAsked& c, std::ostream* os) {
    *os << c.name;
}

class EndsWhileAsked : public Transfer, public ::testing::WithParamInterface<EndWhileAsked> {};

TEST_P(EndsWhileAsked, TheQuestionIsClosedAndTheWindowStays) {
    const EndWhileAsked& c = GetParam();
    load(c.payload);
    fakemidi::state().failingSends = {c.failingSends.begin(), c.failingSends.end()};
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    struct Asked : public wxExpectModalBase<wxMessageDialog, Asked> {
        MainWindow* window;
        const EndWhileAsked& c;
        Asked(MainWindow* m, const EndWhileAsked& ended) : window(m), c(ended) {}
        int OnInvoked(wxMessageDialog* dlg) const override {
            EXPECT_EQ(WindowProbe(*window).openQuestion, dlg);
            // The ticks go on while it is open, up to the end.
            if (c.alert) {
                wxTEST_DIALOG(tickUntilIdle(*window), ExpectAlert(c.alert, window));
            } else {
                tickUntilIdle(*window);
            }
            EXPECT_FALSE(WindowProbe(*window).sending);
            return c.answer;
        }
    };
    MainWindow* frame = w.get();
    wxTEST_DIALOG(frame->Close(), Asked(frame, c));
    EXPECT_FALSE(wxPendingDelete.Member(frame)) << "the window stays";
    EXPECT_EQ(w->openQuestion, nullptr);
    EXPECT_EQ(labelOf(w->lblStatus), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, EndsWhileAsked,
    ::testing::Values(
        EndWhileAsked{"DoneThenYes", kThree, {}, nullptr, wxID_YES, "Done. Sent 9 bytes."},
        EndWhileAsked{"DoneThenNo", kThree, {}, nullptr, wxID_NO, "Done. Sent 9 bytes."},
        EndWhileAsked{"FailedThenYes",
                      kThree,
                      {1},
                      "Unknown error sending MIDI data.",
                      wxID_YES,
                      "Unknown error sending MIDI data.\nSent 3 of 9 bytes. The "
                      "update is not complete."}),
    [](const ::testing::TestParamInfo<EndWhileAsked>& info) {
        return std::string(info.param.name);
    });

#ifdef _WIN32
BOOL CALLBACK findVisibleBox(HWND window, LPARAM param) {
    auto* owner = reinterpret_cast<HWND*>(param);
    wchar_t name[16] = {};
    if (GetClassNameW(window, name, 16) > 0 && std::wcscmp(name, L"#32770") == 0 &&
        GetWindow(window, GW_OWNER) == *owner && IsWindowVisible(window)) {
        *owner = nullptr;
        return FALSE;
    }
    return TRUE;
}
#endif

// Whether the system shows `box` now: a message box owned by its parent
// on Windows, the native dialog on GTK.
bool onScreen(const wxMessageDialog& box) {
#ifdef _WIN32
    HWND owner = static_cast<HWND>(box.GetParent()->GetHWND());
    EnumThreadWindows(GetCurrentThreadId(), findVisibleBox, reinterpret_cast<LPARAM>(&owner));
    return owner == nullptr;
#else
    return box.GetHandle() && gtk_widget_get_visible(box.GetHandle());
#endif
}

TEST_F(Transfer, TheQuestionOnTheScreenClosesItselfWhenTheTransferEnds) {
    load(kThree);
    ASSERT_TRUE(click(w->btnSend));
    tick(*w);
    MainWindow* frame = w.get();
    // The rest of the transfer goes at the real timer's pace, in the box's
    // own event loop; meanwhile a look now and then sees the box shown.
    bool shownForReal = false;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (const wxMessageDialog* box = WindowProbe(*frame).openQuestion)
            shownForReal = shownForReal || onScreen(*box);
    });
    look.Start(50);
    // Should the box stay up, the test fails, and it is closed after a while
    // as the transfer's end would close it (else the run's time limit ends it).
    wxTimer rescue;
    rescue.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (wxMessageDialog* box = WindowProbe(*frame).openQuestion) {
            ADD_FAILURE() << "the question stayed on the screen";
            endQuestion(*box, wxID_NO);
        }
    });
    rescue.StartOnce(20000);
    {
        const RealDialogs shown;
        frame->Close();
    }
    look.Stop();
    rescue.Stop();
    EXPECT_TRUE(shownForReal) << "the question was on the screen";
    EXPECT_EQ(w->openQuestion, nullptr);
    EXPECT_FALSE(wxPendingDelete.Member(frame)) << "the window stays";
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
    EXPECT_EQ(sentMessages().size(), 3u);
}

TEST_F(Transfer, ClosingAfterDoneAsksNothing) {
    load(kThree);
    ASSERT_TRUE(click(w->btnSend));
    tickUntilIdle(*w);
    MainWindow* frame = w.release();
    frame->Close(); // a box here would fail the test
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    wxTheApp->ProcessIdle();
}

TEST_F(Transfer, AnotherUpdateSendingToThePortIsRefused) {
    load(kThree);
    PortLock other = std::move(PortLock::take("A").lock);
    ASSERT_TRUE(other.held());
    wxTEST_DIALOG(click(w->btnSend),
                  ExpectAlert("ERROR: Another update is sending to this port: A", w.get()));
    EXPECT_FALSE(w->sending);
    other.release();
    // The window holds it for its own transfer, and gives it back at the end.
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_EQ(PortLock::take("A").kind, PortLock::Result::Held);
    tickUntilIdle(*w);
    EXPECT_EQ(PortLock::take("A").kind, PortLock::Result::Taken);
}

TEST_F(Transfer, WithoutAnyLockTheWindowSaysSoAndSendsAll) {
    load(kThree);
    // No place for the lock folder, as on a computer without /run/lock.
    const ScratchDir scratch;
    const std::string gone = scratch.path("gone");
    const std::string before = PortLock::setBaseForTests(gone);
#ifdef _WIN32
    const std::string why = gone + "\\orvik-updater: No such file or directory (Windows error 3)";
#else
    const std::string why = gone + "/orvik-updater: No such file or directory";
#endif
    wxTEST_DIALOG(click(w->btnSend),
                  ExpectAlert("WARNING: No other update can be kept off this port: A\n"
                              "cannot make the lock folder " +
                                  why + ".\nSending anyway.",
                              w.get()));
    EXPECT_TRUE(w->sending);
    tickUntilIdle(*w);
    PortLock::setBaseForTests(before);
    EXPECT_EQ(sentMessages(), cutStream(kThree));
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
}

// ---------------------------------------------------------------------------
// A backend whose send blocks (WinMM's waits until the driver has sent it all)

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a 3 KB SysEx holds WinMM's send on a 31,250-baud cable.
constexpr milliseconds kSendTime{1000};
// The clock's and the poll's grain in the pace's gaps.
constexpr milliseconds kPaceTolerance{20};
// How soon the window must handle an event posted during a send.
constexpr milliseconds kResponse{200};
// Long enough for any step of a transfer here, on a loaded machine.
constexpr milliseconds kPatience{15000};

// Runs the toolkit's events as its main loop would, until `done` holds or
// `limit` has passed; false when the limit passed.
bool runUntil(const std::function<bool()>& done, milliseconds limit = kPatience) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        wxYield();
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

bool sendUnderway() {
    return fakemidi::sendsUnderway() > 0;
}

class BlockingSend : public Transfer {
protected:
    void SetUp() override {
        fakemidi::reset();
        fakemidi::state().defaultApi = RtMidi::WINDOWS_MM;
        fakemidi::state().compiledApis = {RtMidi::WINDOWS_MM};
        fakemidi::state().sendTime = kSendTime;
        w = makeWindow({"A", "B"});
        ASSERT_TRUE(choosePort(*w, 0));
    }
    // Presses SEND MIDI and runs the window until its first send is under way.
    void startAndAwaitTheFirstSend(const Bytes& payload) {
        load(payload);
        pressedAt = Clock::now();
        ASSERT_TRUE(click(w->btnSend));
        ASSERT_TRUE(runUntil(sendUnderway));
    }
    Clock::time_point pressedAt;
};

TEST_F(BlockingSend, TheWindowGoesOnDuringEachSendAndPacesFromItsReturn) {
    startAndAwaitTheFirstSend(kThree);
    // Posted during the send, it runs while that send is still under way.
    const Clock::time_point posted = Clock::now();
    Clock::time_point ran{};
    bool duringTheSend = false;
    w.get()->CallAfter([&] {
        ran = Clock::now();
        duringTheSend = sendUnderway();
    });
    ASSERT_TRUE(runUntil([&] { return ran != Clock::time_point{}; }));
    EXPECT_TRUE(duringTheSend);
    EXPECT_LT(ran - posted, kResponse);

    bool doneDuringASend = false;
    ASSERT_TRUE(runUntil([&] {
        if (labelOf(w->lblStatus).rfind("Done.", 0) == 0 && sendUnderway())
            doneDuringASend = true;
        return !w->sending;
    }));
    EXPECT_FALSE(doneDuringASend);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent 9 bytes.");
    EXPECT_EQ(sentMessages(), cutStream(kThree));

    // Each send starts its interval after the one before returned.
    const auto& spans = fakemidi::state().sendSpans;
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_GE(spans[0].first - pressedAt, kSendInterval - kPaceTolerance);
    for (std::size_t k = 1; k < spans.size(); ++k) {
        EXPECT_GE(spans[k].first - spans[k - 1].second, kSendInterval - kPaceTolerance)
            << "before send " << k;
        std::printf("blocking send %zu: starts %lld ms after the one before returned\n", k,
                    static_cast<long long>(std::chrono::duration_cast<milliseconds>(
                                               spans[k].first - spans[k - 1].second)
                                               .count()));
    }
}

TEST_F(BlockingSend, TheStopPressDuringASendStopsOnceItHasReturned) {
    startAndAwaitTheFirstSend(kThree);
    ASSERT_TRUE(click(w->btnSend));
    // Handled during the send: nothing more goes, and what has gone is told.
    EXPECT_TRUE(sendUnderway());
    EXPECT_FALSE(w->sending);
    EXPECT_EQ(labelOf(w->lblStatus), "Stopped. Sent 0 of 9 bytes. The update is not complete.");
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    // The output is the send's until it returns.
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_FALSE(w->btnOpen->IsEnabled());
    EXPECT_FALSE(w->cmbMIDIOUT->IsEnabled());

    ASSERT_TRUE(runUntil([&] { return w->btnOpen->IsEnabled(); }));
    EXPECT_FALSE(sendUnderway());
    EXPECT_EQ(labelOf(w->lblStatus), "Stopped. Sent 3 of 9 bytes. The update is not complete.");
    EXPECT_TRUE(w->btnSend->IsEnabled());
    EXPECT_TRUE(w->cmbMIDIOUT->IsEnabled());
    // However long the window runs on, nothing more is sent.
    runUntil([] { return false; }, kSendInterval + kSendTime);
    EXPECT_EQ(fakemidi::state().sends, 1u);
}

struct BlockedFailCase {
    const char* name;
    Bytes payload;
    std::size_t failingSend;
    bool warningOnly;
    const char* status; // the status line once the alert is closed
};

void PrintTo(const BlockedFailCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockingSendFails : public BlockingSend,
                          public ::testing::WithParamInterface<BlockedFailCase> {};

TEST_P(BlockingSendFails, IsToldAsTodayAndEndsTheTransfer) {
    const BlockedFailCase& c = GetParam();
    if (c.warningOnly)
        fakemidi::state().warningSends = {c.failingSend};
    else
        fakemidi::state().failingSends = {c.failingSend};
    startAndAwaitTheFirstSend(c.payload);
    wxTEST_DIALOG(ASSERT_TRUE(runUntil([&] { return !w->sending; })),
                  ExpectAlert("Unknown error sending MIDI data.", w.get()));
    EXPECT_EQ(labelOf(w->lblStatus), c.status);
    EXPECT_EQ(fakemidi::state().sends, c.failingSend + 1);
    EXPECT_EQ(sentMessages().size(), c.failingSend);
    EXPECT_TRUE(w->btnOpen->IsEnabled());
    EXPECT_TRUE(w->btnSend->IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Where, BlockingSendFails,
    ::testing::Values(
        BlockedFailCase{
            "First", kThree, 0, false,
            "Unknown error sending MIDI data.\nSent 0 of 9 bytes. The update is not complete."},
        BlockedFailCase{
            "LastWarningOnly", kTwo, 1, true,
            "Unknown error sending MIDI data.\nSent 3 of 7 bytes. The update is not complete."}),
    [](const ::testing::TestParamInfo<BlockedFailCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(BlockingSend, ClosingDuringASendWaitsForItAndFreesAll) {
    startAndAwaitTheFirstSend(kThree);
    const int live = fakemidi::state().live;
    MainWindow* frame = w.release();
    wxTEST_DIALOG(frame->Close(), CloseQuestion(wxID_YES));
    wxTheApp->ProcessIdle();
    // The send returned before the output object went, and nothing followed.
    EXPECT_FALSE(sendUnderway());
    EXPECT_EQ(fakemidi::state().live, live - 1);
    const std::vector<fakemidi::Call>& calls = fakemidi::state().calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, fakemidi::Call::Destroy);
    runUntil([] { return false; }, kSendInterval);
    EXPECT_EQ(fakemidi::state().sends, 1u);
    EXPECT_EQ(sentMessages(), std::vector<Bytes>{cutStream(kThree)[0]});
}

// ---------------------------------------------------------------------------
// Empty payloads

TEST_F(Transfer, AnEmptyPayloadCannotBeSent) {
    load({});
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_FALSE(click(w->btnSend));
}

// ---------------------------------------------------------------------------
// A long run

TEST_F(Transfer, HundredThousandMessagesEachByteOnceInOrderMemoryFlat) {
    const int kMessages = 100000;
    Bytes payload;
    payload.reserve(kMessages * 4);
    for (int m = 0; m < kMessages; ++m) {
        payload.push_back(0xF0);
        payload.push_back(static_cast<unsigned char>(m & 0x7F));
        payload.push_back(static_cast<unsigned char>((m >> 7) & 0x7F));
        payload.push_back(0xF7);
    }
    load(payload);
    fakemidi::state().recordSends = false;
    fakemidi::state().stream.reserve(payload.size());
    ASSERT_TRUE(click(w->btnSend));

    for (int i = 0; i < 10000; ++i)
        tick(*w);
    const long early = residentKiB();
    const int ticks = 10000 + tickUntilIdle(*w);
    const long late = residentKiB();

    EXPECT_EQ(ticks, kMessages);
    EXPECT_EQ(fakemidi::state().sends, static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(fakemidi::state().stream == payload);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(payload.size()) + " bytes.");
#ifndef __SANITIZE_ADDRESS__
    // 90,000 ticks may not leave memory behind; allow for allocator noise.
    // (AddressSanitizer keeps freed blocks in quarantine, and checks leaks itself.)
    EXPECT_LT(late - early, 2048) << "resident KiB grew from " << early << " to " << late;
#endif
    std::printf("long run: %d ticks, resident %ld KiB -> %ld KiB\n", ticks, early, late);
}

} // namespace
