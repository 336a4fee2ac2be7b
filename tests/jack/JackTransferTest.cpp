// The whole update through RtMidi's real JACK backend and the real timer, to
// a receiver on a private JACK server.

#include "tests/jack/JackRig.h"
#include "tests/support/WindowTestSupport.h"

#include <RtMidi.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <memory>

#include "firmware/core/SysexStream.h"
#include "midi/service/PortLock.h"
#include "midi/service/MidiOutput.h"
#include "tests/support/Child.h"

namespace {

std::unique_ptr<JackRig> rig;

// Opens the receiver's port, found by its name in the window's list.
void chooseReceiver(MainWindow& window) {
    WindowProbe w(window);
    int index = -1;
    for (std::size_t i = 0; i < w.portNames.size(); ++i)
        if (w.portNames[i] == JackRig::receiverPort())
            index = static_cast<int>(i);
    ASSERT_GE(index, 0) << "the receiver's port is not listed";
    ASSERT_TRUE(choosePort(window, index));
    ASSERT_EQ(labelOf(w.lblStatus), "MIDI Port " + JackRig::receiverPort() + " Ready.");
    ASSERT_EQ(w.midiout->getCurrentApi(), RtMidi::UNIX_JACK);
}

// Runs the event loop until the transfer ends or `limitMs` passes; keeps
// every label SEND MIDI showed meanwhile.
std::vector<std::string> runTransfer(MainWindow& window, int limitMs) {
    WindowProbe w(window);
    std::vector<std::string> labels;
    const std::int64_t deadline = monotonicNs() + std::int64_t{limitMs} * 1000000;
    while (w.sending && monotonicNs() < deadline) {
        wxYield();
        const std::string label = labelOf(w.btnSend);
        if (labels.empty() || labels.back() != label)
            labels.push_back(label);
        wxMilliSleep(1);
    }
    return labels;
}

// Runs the event loop until the window has seen the server take `bytes`
// (2 s at most); returns whether it has.
bool runUntilTaken(MainWindow& window, std::size_t bytes) {
    WindowProbe w(window);
    const std::int64_t deadline = monotonicNs() + 2000000000;
    while (w.midiSession().takenBytes() < bytes && monotonicNs() < deadline)
        wxYield(), wxMilliSleep(1);
    return w.midiSession().takenBytes() >= bytes;
}

// Runs the event loop until `done` holds or `limitMs` passes; returns whether it holds.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    const std::int64_t deadline = monotonicNs() + std::int64_t{limitMs} * 1000000;
    while (!done() && monotonicNs() < deadline)
        wxYield(), wxMilliSleep(5);
    return done();
}

// Every arrival no sooner than an interval, less one period, after the one before.
void expectPaced(const std::vector<JackRig::Received>& got, std::chrono::microseconds period) {
    const std::int64_t least = std::chrono::nanoseconds(kSendInterval - period).count();
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_GE(got[i].ns - got[i - 1].ns, least) << "message " << i;
}

class JackTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig) << "no JACK rig";
        before = rig->received().size();
        w = showWindow();
        chooseReceiver(*w);
    }
    // What the receiver got since the test began.
    std::vector<JackRig::Received> newMessages(std::size_t count, int timeoutMs = 3000) const {
        std::vector<JackRig::Received> all =
            rig->waitFor(before + count, std::chrono::milliseconds(timeoutMs));
        return std::vector<JackRig::Received>(all.begin() + static_cast<long>(before), all.end());
    }
    std::vector<std::string> runTransfer(int limitMs) { return ::runTransfer(*w, limitMs); }
    std::size_t before = 0;
    Window w;
    PromptStub prompt;
    ScratchDir dir;
};

struct FileCase {
    const char* name;
    bool container;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class Delivers : public JackTransfer, public ::testing::WithParamInterface<FileCase> {};

TEST_P(Delivers, ThePlainStreamMessageByMessageAtThePace) {
    // Several KiB in the middle, short ones around it.
    const Bytes plain = sysexStream({3, 6000, 40, 1});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string path = GetParam().container ? dir.write("fw.ofw", makeContainer("E2E", plain))
                                                  : dir.write("fw.syx", plain);
    browse(*w, prompt, path);
    ASSERT_EQ(payloadOf(*w), plain);

    const std::int64_t pressed = monotonicNs();
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_EQ(labelOf(w->lblStatus), "Sending MIDI... Don't touch anything!");
    const std::vector<std::string> labels = runTransfer(10000);
    ASSERT_FALSE(w->sending) << "the transfer did not end";
    EXPECT_EQ(labelOf(w->btnSend), "SEND MIDI");
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");

    // The progress of every message but the last, which ends the transfer at once.
    std::vector<std::string> expected{"SEND MIDI"};
    std::size_t pos = 0;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        pos += messages[i].size();
        expected.push_back("Sent " + std::to_string(pos) + "/" + std::to_string(plain.size()) +
                           " bytes (" + std::to_string(pos * 100 / plain.size()) + "%)");
    }
    expected.push_back("SEND MIDI");
    EXPECT_EQ(labels, expected);

    const std::vector<JackRig::Received> got = newMessages(messages.size());
    ASSERT_EQ(got.size(), messages.size());
    const std::int64_t jitter =
        std::chrono::duration_cast<std::chrono::nanoseconds>(rig->period()).count();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, messages[i]) << "message " << i;
        const std::int64_t since = got[i].ns - (i == 0 ? pressed : got[i - 1].ns);
        EXPECT_GE(since, 800000000 - jitter) << "message " << i << " came " << since << " ns after "
                                             << (i == 0 ? "the press" : "the one before");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Delivers, ::testing::Values(FileCase{"SysexDump", false}, FileCase{"Container", true}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(JackTransfer, AStopMidwaySendsNothingMore) {
    const Bytes plain = sysexStream({2, 2, 2, 2, 2});
    browse(*w, prompt, dir.write("fw.syx", plain));
    const std::uint32_t two =
        static_cast<std::uint32_t>(cutStream(plain)[0].size() + cutStream(plain)[1].size());
    ASSERT_TRUE(click(w->btnSend));
    const std::int64_t deadline = monotonicNs() + 5000000000;
    while (w->sendPos < two && monotonicNs() < deadline)
        wxYield(), wxMilliSleep(1);
    ASSERT_EQ(w->sendPos, two);
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_FALSE(w->sending);

    // Two more periods of the pace: nothing else may arrive.
    const std::int64_t until = monotonicNs() + 1700000000;
    while (monotonicNs() < until)
        wxYield(), wxMilliSleep(5);
    const std::vector<JackRig::Received> got = newMessages(2);
    ASSERT_EQ(got.size(), 2u);
    // The status line counts the message that was in flight at the press
    // once the server has taken it.
    EXPECT_EQ(labelOf(w->lblStatus), "Stopped. Sent " + std::to_string(two) + " of " +
                                         std::to_string(plain.size()) +
                                         " bytes. The update is not complete.");
    EXPECT_EQ(got[0].bytes, cutStream(plain)[0]);
    EXPECT_EQ(got[1].bytes, cutStream(plain)[1]);
}

TEST_F(JackTransfer, ClosingRightAfterTheLastTickDeliversItWhole) {
    // The largest message the JACK backend carries, as the last one.
    const Bytes plain = sysexStream({1, kJackMaxMessage - 3});
    ASSERT_EQ(cutStream(plain).back().size(), kJackMaxMessage);
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(click(w->btnSend));
    runTransfer(5000);
    ASSERT_FALSE(w->sending);
    w.reset(); // closed within a millisecond of the last tick

    const std::vector<JackRig::Received> got = newMessages(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].bytes, cutStream(plain)[1]);
}

// The window and orvik-flash as the computer runs them: their port locks in
// the same place, this run's own /run/lock.
TEST_F(JackTransfer, TheWindowAndOrvikFlashRefuseAPortTheOtherSendsTo) {
    const char* privateLock = std::getenv("ORVIK_PRIVATE_LOCK");
    ASSERT_TRUE(privateLock && std::string(privateLock) == "1")
        << "run under tests/private-shm.sh --private-lock";
    const std::string locksBefore = PortLock::setBaseForTests("");
    const Bytes plain = sysexStream({50, 50, 50, 50});
    const std::string path = dir.write("fw.syx", plain);
    browse(*w, prompt, path);
    const std::string port = JackRig::receiverPort();

    // The window sends: orvik-flash is refused and names it.
    ASSERT_TRUE(click(w->btnSend));
    EXPECT_TRUE(runUntilTaken(*w, 53));
    Child flash({ORVIK_FLASH_PATH, "send", path, "--port", port});
    EXPECT_EQ(flash.wait(std::chrono::milliseconds(5000)), 2) << flash.err();
    EXPECT_NE(flash.err().find("orvik-flash: Another update is sending to this port: " + port +
                               " (process " + std::to_string(getpid()) + ")\n"),
              std::string::npos)
        << flash.err();
    runTransfer(10000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(newMessages(4)), cutStream(plain));

    // The window's port stays connected while it waits: orvik-flash takes it
    // for another program on the instrument, and sends only when told to.
    Child refused({ORVIK_FLASH_PATH, "send", path, "--port", port});
    EXPECT_EQ(refused.wait(std::chrono::milliseconds(10000)), 2) << refused.err();
    EXPECT_NE(refused.err().find("Another program is connected to this port: " + port +
                                 "\nConnected: " + kWindowClientName + ":"),
              std::string::npos)
        << refused.err();

    // orvik-flash sends: the window is refused, and sends nothing.
    before = rig->received().size();
    Child second({ORVIK_FLASH_PATH, "send", path, "--port", port, "--shared-port"});
    ASSERT_EQ(newMessages(1).size(), 1u) << second.err();
    wxTEST_DIALOG(
        click(w->btnSend),
        ExpectAlert(wxString::FromUTF8("ERROR: Another update is sending to this port: " + port),
                    w.get()));
    EXPECT_FALSE(w->sending);
    EXPECT_EQ(second.wait(std::chrono::milliseconds(10000)), 0) << second.err();
    EXPECT_EQ(bytesOf(newMessages(5, 500)), cutStream(plain));
    PortLock::setBaseForTests(locksBefore);
}

TEST_F(JackTransfer, AFileWithAMessageJackWouldDropIsRefusedBeforeAnythingGoesOut) {
    const Bytes plain = sysexStream({1, kJackMaxMessage - 2, 1});
    ASSERT_EQ(cutStream(plain)[1].size(), kJackMaxMessage + 1);
    const std::string path = dir.write("fw.syx", plain);
    wxTEST_DIALOG(
        browse(*w, prompt, path),
        ExpectAlert(
            wxString::FromUTF8(
                "ERROR: A message in this file is too long for the MIDI service\n: " + path),
            w.get()));
    EXPECT_EQ(w->fileLen, 0);
    EXPECT_FALSE(click(w->btnSend));
    EXPECT_TRUE(newMessages(1, 900).empty());
}

// ---------------------------------------------------------------------------
// The instrument goes away mid-transfer

struct LossCase {
    const char* name;
    std::vector<std::size_t> sizes; // bodies of the stream's messages
    int signal;                     // sent to the server; 0: the receiver quits instead
};

// Names the case in test output.
void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_F(JackTransfer, AReceiverStartedAfterTheWindowIsListedChosenAndSentTo) {
    const std::size_t late = rig->addReceiver("Orvik Late Receiver");
    const std::string port = rig->receiverPort(late);
    // The server's notice reaches the window through its watch; nothing is pressed.
    const std::int64_t deadline = monotonicNs() + 3000000000;
    auto listed = [&] {
        return std::find(w->portNames.begin(), w->portNames.end(), port) != w->portNames.end();
    };
    while (!listed() && monotonicNs() < deadline)
        wxYield(), wxMilliSleep(5);
    ASSERT_TRUE(listed()) << port << " was not listed";
    EXPECT_EQ(w->nPorts, static_cast<std::int32_t>(w->portNames.size()));
    EXPECT_EQ(w->cmbMIDIOUT->GetCount(), w->portNames.size());
    // The receiver chosen before stays chosen, by its name.
    ASSERT_GE(w->selectedPort, 0);
    EXPECT_EQ(w->portNames[static_cast<std::size_t>(w->selectedPort)], JackRig::receiverPort());

    const int index = static_cast<int>(std::find(w->portNames.begin(), w->portNames.end(), port) -
                                       w->portNames.begin());
    ASSERT_TRUE(choosePort(*w, index));
    ASSERT_EQ(labelOf(w->lblStatus), "MIDI Port " + port + " Ready.");
    const Bytes plain = sysexStream({20, 300, 20});
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(click(w->btnSend));
    runTransfer(6000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(rig->waitFor(late, 3, std::chrono::milliseconds(2000))), cutStream(plain));
    rig->stopReceiver(late);
}

// A test that kills or stops what it is given brings a server of its own.
class OwnRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(own = std::make_unique<JackRig>(kTestPeriodFrames));
        w = showWindow();
        chooseReceiver(*w);
    }
    void TearDown() override {
        w.reset();
        own.reset();
    }
    // Runs the event loop until the receiver has `count` messages (5 s at
    // most); returns how many it has.
    std::size_t runUntilReceived(std::size_t count) {
        const std::int64_t deadline = monotonicNs() + 5000000000;
        while (own->received().size() < count && monotonicNs() < deadline)
            wxYield(), wxMilliSleep(1);
        return own->received().size();
    }
    // Loads `plain`, presses SEND MIDI and runs the event loop until the
    // receiver has the stream's first `count` messages and the window has
    // seen the server take them; `taken` is their bytes. Fails, saying
    // which, when the press is refused or either does not come in time.
    ::testing::AssertionResult sendUntilTaken(const Bytes& plain, std::size_t count,
                                              std::size_t& taken) {
        const std::vector<Bytes> messages = cutStream(plain);
        taken = 0;
        for (std::size_t i = 0; i < count && i < messages.size(); ++i)
            taken += messages[i].size();
        browse(*w, prompt, dir.write("fw.syx", plain));
        if (!click(w->btnSend))
            return ::testing::AssertionFailure() << "SEND MIDI took no press";
        const std::size_t received = runUntilReceived(count);
        if (received != count)
            return ::testing::AssertionFailure()
                   << received << " of " << count << " messages arrived";
        if (!runUntilTaken(*w, taken))
            return ::testing::AssertionFailure()
                   << "the window did not see " << taken << " bytes taken";
        return ::testing::AssertionSuccess();
    }
    std::unique_ptr<JackRig> own;
    Window w;
    PromptStub prompt;
    ScratchDir dir;
};

class PortLost : public OwnRig, public ::testing::WithParamInterface<LossCase> {};

TEST_P(PortLost, EndsWithTheAlertNoDoneAndAWindowThatCloses) {
    const Bytes plain = sysexStream(GetParam().sizes);
    const std::vector<Bytes> messages = cutStream(plain);
    // Two messages arrive and the window has seen the server take them;
    // then the receiver or the server goes.
    std::size_t two = 0;
    ASSERT_TRUE(sendUntilTaken(plain, 2, two));
    if (GetParam().signal == 0)
        own->stopReceiver();
    else
        own->killServer(GetParam().signal);

    const std::string text = "ERROR: The MIDI port is gone: " + JackRig::receiverPort() +
                             "\nSent " + std::to_string(two) + " of " +
                             std::to_string(plain.size()) + " bytes. The update is not complete.";
    wxTEST_DIALOG(runTransfer(*w, 5000), ExpectAlert(wxString::FromUTF8(text), w.get()));
    EXPECT_FALSE(w->sending);
    // After the box, the status line keeps the first line, then the counts
    // and that the update is not complete.
    EXPECT_EQ(labelOf(w->lblStatus), "ERROR: The MIDI port is gone: " + JackRig::receiverPort() +
                                         ".\nSent " + std::to_string(two) + " of " +
                                         std::to_string(plain.size()) +
                                         " bytes. The update is not complete.");

    // What arrived is the stream's beginning, message for message.
    const std::vector<JackRig::Received> got = own->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, messages[0]);
    EXPECT_EQ(got[1].bytes, messages[1]);

    // The window still closes, whatever state the server is in.
    const std::int64_t closing = monotonicNs();
    w.reset();
    EXPECT_LT(monotonicNs() - closing, std::int64_t{5000000000}) << "closing the window hung";
}

INSTANTIATE_TEST_SUITE_P(
    Losses, PortLost,
    ::testing::Values(LossCase{"ReceiverQuits", {40, 40, 40, 40, 40, 40, 40, 40, 40, 40}, 0},
                      // More than the 16 KiB of RtMidi's ring buffer still to send.
                      LossCase{"ServerKilledWithMuchLeft", {100, 100, 9000, 9000, 9000}, SIGKILL},
                      LossCase{"ServerEndsWithLittleLeft", {100, 100, 100}, SIGTERM}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST_F(OwnRig, AfterTheServerRestartsItsReceiverIsListedChosenAndSentTo) {
    own->killServer(SIGTERM);
    // The window finds its server gone, with no port left to list.
    const auto runFor = [](std::int64_t ms) {
        const std::int64_t until = monotonicNs() + ms * 1000000;
        while (monotonicNs() < until)
            wxYield(), wxMilliSleep(5);
    };
    runFor(1000);
    EXPECT_FALSE(w->portOpen);
    EXPECT_EQ(w->selectedPort, -1);
    EXPECT_EQ(w->nPorts, 0);

    // A new server, with the receiver under its old name.
    std::unique_ptr<JackRig> again;
    ASSERT_NO_THROW(again = std::make_unique<JackRig>(kTestPeriodFrames));
    const std::int64_t deadline = monotonicNs() + 5000000000;
    while (w->nPorts == 0 && monotonicNs() < deadline)
        wxYield(), wxMilliSleep(5);
    chooseReceiver(*w);
    const Bytes plain = sysexStream({20, 20});
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(click(w->btnSend));
    ::runTransfer(*w, 6000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(again->waitFor(2, std::chrono::milliseconds(2000))), cutStream(plain));
    w.reset();
    again.reset();
}

TEST_F(OwnRig, AStoppedServerHoldsTheTransferUntilItRunsAgain) {
    const Bytes plain = sysexStream({9000, 9000, 9000, 10});
    const std::vector<Bytes> messages = cutStream(plain);
    // Taken, with nothing in flight: one that is would be reported as
    // possibly dropped, since a server can drop what it held as it resumes.
    std::size_t one = 0;
    ASSERT_TRUE(sendUntilTaken(plain, 1, one));

    // Stopped for three ticks: the window keeps answering, and sends nothing
    // the server has not made room for.
    own->signalServer(SIGSTOP);
    const std::int64_t until = monotonicNs() + 2500000000;
    while (monotonicNs() < until)
        wxYield(), wxMilliSleep(5);
    EXPECT_TRUE(w->sending);
    EXPECT_LE(w->sendPos, messages[0].size() + messages[1].size());
    own->signalServer(SIGCONT);

    runTransfer(*w, 8000);
    EXPECT_FALSE(w->sending);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    const std::vector<JackRig::Received> got =
        own->waitFor(messages.size(), std::chrono::milliseconds(2000));
    ASSERT_EQ(got.size(), messages.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].bytes, messages[i]) << "message " << i;
    // No burst after the stop: the one held goes, the next waits its interval.
    expectPaced(got, own->period());
}

// ---------------------------------------------------------------------------
// The instrument restarts, the server stalls or overruns

TEST_F(OwnRig, AnInstrumentRestartedBeforeThePressIsOpenedAfresh) {
    const Bytes plain = sysexStream({30, 30, 30});
    browse(*w, prompt, dir.write("fw.syx", plain));
    // Power-cycled after its port was chosen: listed as before, a new port.
    const std::size_t again = own->restartReceiver();
    ASSERT_TRUE(click(w->btnSend));
    runTransfer(*w, 6000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(own->waitFor(again, 3, std::chrono::milliseconds(2000))), cutStream(plain));
}

TEST_F(OwnRig, AnInstrumentSwitchedOffAndOnBeforeThePressIsChosenAgainByItself) {
    const Bytes plain = sysexStream({30, 300, 30});
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(w->btnSend->IsEnabled());

    // Off: the window waits for it by its name, and nothing can be sent.
    own->stopReceiver();
    const std::string waiting =
        "Waiting for MIDI Port " + JackRig::receiverPort() + " to come back...";
    ASSERT_TRUE(runUntil([&] { return labelOf(w->lblStatus) == waiting; }, 3000))
        << "the status line says '" << labelOf(w->lblStatus) << "'";
    EXPECT_FALSE(w->btnSend->IsEnabled());
    EXPECT_FALSE(w->portOpen);

    // On, in its update mode: a new port under the old name, which the
    // window opens and chooses with nothing pressed.
    const std::size_t again = own->addReceiver(JackRig::receiverName());
    const std::string ready = "MIDI Port " + JackRig::receiverPort() + " Ready.";
    ASSERT_TRUE(runUntil([&] { return labelOf(w->lblStatus) == ready; }, 3000))
        << "the status line says '" << labelOf(w->lblStatus) << "'";
    ASSERT_GE(w->selectedPort, 0);
    EXPECT_EQ(w->portNames[static_cast<std::size_t>(w->selectedPort)], JackRig::receiverPort());
    ASSERT_TRUE(w->btnSend->IsEnabled());

    ASSERT_TRUE(click(w->btnSend));
    runTransfer(*w, 6000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(own->waitFor(again, 3, std::chrono::milliseconds(2000))), cutStream(plain));
}

TEST_F(OwnRig, AnInstrumentRestartedMidwayIsGoneAndTheNextPressSendsItAll) {
    const Bytes plain = sysexStream({30, 30, 30, 30});
    const std::vector<Bytes> messages = cutStream(plain);
    std::size_t two = 0;
    ASSERT_TRUE(sendUntilTaken(plain, 2, two));
    const std::size_t again = own->restartReceiver();

    const std::string gone = "ERROR: The MIDI port is gone: " + JackRig::receiverPort() +
                             "\nSent " + std::to_string(two) + " of " +
                             std::to_string(plain.size()) + " bytes. The update is not complete.";
    wxTEST_DIALOG(runTransfer(*w, 5000), ExpectAlert(wxString::FromUTF8(gone), w.get()));
    EXPECT_TRUE(own->received(again).empty());
    // Back already: once the box is closed the window opens it afresh by
    // itself; how far the failed update got stays under the ready text.
    const std::string ready =
        "MIDI Port " + JackRig::receiverPort() + " Ready." + gone.substr(gone.find('\n'));
    EXPECT_TRUE(runUntil([&] { return labelOf(w->lblStatus) == ready; }, 3000))
        << "the status line says '" << labelOf(w->lblStatus) << "'";

    ASSERT_TRUE(click(w->btnSend));
    runTransfer(*w, 6000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(own->waitFor(again, messages.size(), std::chrono::milliseconds(2000))),
              messages);
}

TEST_F(OwnRig, AnInstrumentRestartedAndReconnectedMidwayIsGoneNotDone) {
    const Bytes plain = sysexStream({30, 30, 30, 30});
    const std::vector<Bytes> messages = cutStream(plain);
    std::size_t two = 0;
    ASSERT_TRUE(sendUntilTaken(plain, 2, two));
    // Restarted, and a patchbay connects the window's output to the new
    // port, all while the window's loop does not run: between two messages.
    const std::size_t again = own->restartReceiver();
    Child patchbay({"jack_connect", w->midiSession().ownPortName(), JackRig::receiverPort()});
    ASSERT_EQ(patchbay.wait(std::chrono::milliseconds(10000)), 0);

    const std::string gone = "ERROR: The MIDI port is gone: " + JackRig::receiverPort() +
                             "\nSent " + std::to_string(two) + " of " +
                             std::to_string(plain.size()) + " bytes. The update is not complete.";
    wxTEST_DIALOG(runTransfer(*w, 5000), ExpectAlert(wxString::FromUTF8(gone), w.get()));
    EXPECT_TRUE(own->received(again).empty());

    // The next press opens the new port afresh and sends it everything.
    ASSERT_TRUE(click(w->btnSend));
    runTransfer(*w, 6000);
    EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
    EXPECT_EQ(bytesOf(own->waitFor(again, messages.size(), std::chrono::milliseconds(2000))),
              messages);
}

TEST_F(OwnRig, AnotherSenderRefusesThePressAndOneConnectingMidwayFailsTheUpdate) {
    const Bytes plain = sysexStream({30, 30, 30});
    const std::vector<Bytes> messages = cutStream(plain);
    browse(*w, prompt, dir.write("fw.syx", plain));
    const std::string port = JackRig::receiverPort();
    {
        MidiOutput sequencer("Orvik test sequencer");
        sequencer.openNamed(port);
        const std::string refused = "ERROR: Another program is connected to this port: " + port +
                                    "\nConnected: Orvik test sequencer:" + kMidiPortName +
                                    "\nIts messages would mix into the update. Disconnect it, "
                                    "then press SEND MIDI again.";
        wxTEST_DIALOG(click(w->btnSend), ExpectAlert(wxString::FromUTF8(refused), w.get()));
        EXPECT_FALSE(w->sending);
    }
    ASSERT_TRUE(click(w->btnSend));
    ASSERT_TRUE(w->sending);
    ASSERT_TRUE(runUntilTaken(*w, messages[0].size()));
    MidiOutput sequencer("Orvik test sequencer");
    sequencer.openNamed(port);
    const std::string joined =
        "ERROR: Another program connected to this port during the update: " + port + "\nSent " +
        std::to_string(messages[0].size()) + " of " + std::to_string(plain.size()) +
        " bytes. The update is not complete.";
    wxTEST_DIALOG(runTransfer(*w, 5000), ExpectAlert(wxString::FromUTF8(joined), w.get()));
    EXPECT_EQ(bytesOf(own->received()), (std::vector<Bytes>{messages[0]}));
}

TEST_F(OwnRig, AMessageTheInstrumentGotJustBeforeItQuitCounts) {
    const Bytes plain = sysexStream({30, 30, 30, 30});
    const std::vector<Bytes> messages = cutStream(plain);
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(click(w->btnSend));
    ASSERT_EQ(runUntilReceived(2), 2u);
    // Gone while the window's loop does not run: it has not yet seen the
    // cycles that took the second message.
    own->stopReceiver();
    const std::string gone = "ERROR: The MIDI port is gone: " + JackRig::receiverPort() +
                             "\nSent " + std::to_string(messages[0].size() + messages[1].size()) +
                             " of " + std::to_string(plain.size()) +
                             " bytes. The update is not complete.";
    wxTEST_DIALOG(runTransfer(*w, 5000), ExpectAlert(wxString::FromUTF8(gone), w.get()));
}

TEST_F(OwnRig, AServerStoppedPastTheLimitEndsTheTransferAsStalled) {
    const Bytes plain = sysexStream({30, 30, 30, 30});
    const std::vector<Bytes> messages = cutStream(plain);
    browse(*w, prompt, dir.write("fw.syx", plain));
    w->setStallLimit(std::chrono::seconds(2));
    ASSERT_TRUE(click(w->btnSend));
    // Stopped once the window has seen the first message taken.
    ASSERT_EQ(runUntilReceived(1), 1u);
    ASSERT_TRUE(runUntilTaken(*w, messages[0].size()));
    own->signalServer(SIGSTOP);

    const std::string stalled =
        "ERROR: The MIDI service stopped answering: " + JackRig::receiverPort() + "\nSent " +
        std::to_string(messages[0].size()) + " of " + std::to_string(plain.size()) +
        " bytes. The update is not complete.";
    // Meanwhile the status line says what the transfer waits for.
    std::string waiting;
    auto watch = [&] {
        const std::int64_t deadline = monotonicNs() + 5000000000;
        while (w->sending && monotonicNs() < deadline) {
            wxYield();
            wxMilliSleep(2);
            if (w->sending && labelOf(w->lblStatus) != "Sending MIDI... Don't touch anything!")
                waiting = labelOf(w->lblStatus);
        }
    };
    wxTEST_DIALOG(watch(), ExpectAlert(wxString::FromUTF8(stalled), w.get()));
    own->signalServer(SIGCONT);
    EXPECT_FALSE(w->sending);
    EXPECT_EQ(waiting, "Waiting for the MIDI service...");
}

TEST_F(OwnRig, AnOverrunWithAMessageInFlightIsToldInsteadOfDone) {
    // A second receiver that sleeps in its process callback on the second
    // message, past the period: the server overruns with it in flight.
    const std::size_t slow =
        own->addReceiver("Orvik Slow Receiver",
                         {"--sleep-on", "2:" + std::to_string(4 * own->period().count() / 1000)});
    w.reset();
    w = showWindow();
    int index = -1;
    for (std::size_t i = 0; i < w->portNames.size(); ++i)
        if (w->portNames[i] == own->receiverPort(slow))
            index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(choosePort(*w, index));
    const Bytes plain = sysexStream({30, 30, 30});
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(click(w->btnSend));
    wxTEST_DIALOG(runTransfer(*w, 6000),
                  ExpectAlert("ERROR: The MIDI service dropped data while message 2 was in "
                              "flight.\nThe instrument may have missed it. The update is not "
                              "complete.",
                              w.get()));
    EXPECT_NE(labelOf(w->lblStatus).rfind("Done.", 0), 0u);
    // The transfer went on to the end.
    EXPECT_EQ(bytesOf(own->waitFor(slow, 3, std::chrono::milliseconds(2000))), cutStream(plain));
}

TEST_F(OwnRig, TheWindowClosesWhileTheServerIsStopped) {
    browse(*w, prompt, dir.write("fw.syx", sysexStream({9000, 9000, 10})));
    ASSERT_TRUE(click(w->btnSend));
    ASSERT_EQ(runUntilReceived(1), 1u);
    own->signalServer(SIGSTOP);

    // A stopped server answers no request; closing must not wait for one.
    const std::int64_t closing = monotonicNs();
    w.reset();
    const std::int64_t took = monotonicNs() - closing;
    own->signalServer(SIGCONT);
    EXPECT_LT(took, std::int64_t{5000000000}) << "closing waited for the stopped server";
}

} // namespace

void prepareStartup() {
    try {
        rig = std::make_unique<JackRig>(kTestPeriodFrames);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

void finishRun() {
    rig.reset();
}
