// The window through RtMidi's real ALSA backend and the real timer, to our
// receivers on a kernel sequencer (in the guest of tests/alsa/guest.sh):
// the ends that must never say "Done".

#include "tests/support/WindowTestSupport.h"

#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "firmware/core/SysexStream.h"
#include "midi/service/MidiService.h"
#include "tests/alsa/AlsaReceiver.h"
#include "tests/support/Child.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

using namespace alsatest;

// Keeps the text of the box the window shows, and closes it.
class KeepAlert : public wxExpectModalBase<wxMessageDialog, KeepAlert> {
public:
    explicit KeepAlert(std::string* text) : text_(text) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        *text_ = dlg->GetMessage().utf8_string();
        return wxID_OK;
    }

private:
    std::string* text_;
};

// Runs the event loop until `done` or `limitMs` passes; returns `done()`.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        wxYield(), wxMilliSleep(1);
    return done();
}

// Lists the ports afresh and chooses `port` by its name, as a user can.
void choose(MainWindow& window, const std::string& port) {
    WindowProbe w(window);
    int index = -1;
    ASSERT_TRUE(runUntil(
        [&] {
            for (std::size_t i = 0; i < w.portNames.size(); ++i)
                if (w.portNames[i] == port)
                    index = static_cast<int>(i);
            return index >= 0;
        },
        5000))
        << "the receiver's port is not listed";
    ASSERT_TRUE(choosePort(window, index));
    ASSERT_EQ(w.midiout->getCurrentApi(), RtMidi::LINUX_ALSA);
}

// How the transfer is cut short once two messages have arrived.
enum class Cut { Restart, StopReading };

struct EndCase {
    const char* name;
    Cut cut;
    const char* first; // the alert's first words
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

using WindowAlsa = alsatest::SequencerTest;

class WindowAlsaEnds : public WindowAlsa, public ::testing::WithParamInterface<EndCase> {};

// Whether the window lists `port` now.
bool listed(MainWindow& window, const std::string& port) {
    const std::vector<std::string>& names = WindowProbe(window).portNames;
    return std::find(names.begin(), names.end(), port) != names.end();
}

} // namespace

// ---------------------------------------------------------------------------
// Cases

TEST_F(WindowAlsa, APortThatComesAndGoesWhileTheWindowIsOpenIsListedThenNot) {
    Window w = showWindow();
    auto receiver = Receiver::sequencer("Orvik Late Receiver");
    const std::string port = receiver->portName();
    EXPECT_TRUE(runUntil([&] { return listed(*w, port); }, 10000)) << port;
    receiver->kill();
    EXPECT_TRUE(runUntil([&] { return !listed(*w, port); }, 10000)) << port;
}

TEST_P(WindowAlsaEnds, WithTheAlertAndTheCountsOfWhatArrived) {
    const EndCase& c = GetParam();
    const std::string name = "Orvik ALSA Receiver";
    auto receiver = Receiver::sequencer(name);
    Window w = showWindow();
    choose(*w, receiver->portName());
    PromptStub prompt;
    ScratchDir dir;
    const Bytes plain = sysexStream(std::vector<std::size_t>(10, 997));
    const std::vector<Bytes> messages = cutStream(plain);
    browse(*w, prompt, dir.write("fw.syx", plain));
    ASSERT_TRUE(click(w->btnSend));
    ASSERT_TRUE(runUntil([&] { return receiver->received().size() >= 2; }, 10000));

    std::unique_ptr<Receiver> again;
    if (c.cut == Cut::Restart) {
        receiver->kill();
        again = Receiver::sequencer(name);
        ASSERT_EQ(again->portName(), receiver->portName());
    } else {
        receiver->pause();
    }
    std::string alert;
    wxTEST_DIALOG(runUntil([&] { return !w->sending; }, 20000), KeepAlert(&alert));
    if (c.cut == Cut::StopReading)
        receiver->resume();

    // Counted as sent: what the window saw taken, message for message what
    // reached the receiver.
    const std::size_t taken = w->midiSession().takenBytes();
    const std::size_t sent = taken / messages[0].size();
    EXPECT_EQ(bytesOf(receiver->waitFor(sent)),
              std::vector<Bytes>(messages.begin(), messages.begin() + long(sent)));
    EXPECT_LT(sent, messages.size());
    EXPECT_EQ(alert.rfind(c.first, 0), 0u) << alert;
    EXPECT_NE(alert.find("\nSent " + std::to_string(taken) + " of " + std::to_string(plain.size()) +
                         " bytes. The update is not complete."),
              std::string::npos)
        << alert;
    EXPECT_NE(labelOf(w->lblStatus).rfind("Done.", 0), 0u);
    if (again) {
        EXPECT_TRUE(again->received().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowAlsaEnds,
    ::testing::Values(
        // The same name and client number: only the lost subscription tells.
        EndCase{"ReceiverRestarted", Cut::Restart, "ERROR: The MIDI port is gone: "},
        // Each message needs 37 of the default pool's 200 events.
        EndCase{"ReceiverStoppedReading", Cut::StopReading,
                "ERROR: The MIDI service did not deliver message "}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Another program subscribed to the chosen port refuses the press; one that
// subscribes during the transfer ends it. The window's own subscription,
// kept while it waits, is another program to orvik-flash.
TEST_F(WindowAlsa, AnotherSenderRefusesThePressAndOneSubscribingMidwayFailsTheUpdate) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const std::string port = receiver->portName();
    const std::string through = clientAddress(kThroughClient);
    ASSERT_FALSE(through.empty());
    Window w = showWindow();
    choose(*w, port);
    PromptStub prompt;
    ScratchDir dir;
    const Bytes plain = sysexStream({30, 30, 30});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string path = dir.write("fw.syx", plain);
    browse(*w, prompt, path);

    Child flash({ORVIK_FLASH_PATH, "send", path, "--port", port});
    EXPECT_EQ(flash.wait(std::chrono::milliseconds(20000)), 2) << flash.err();
    EXPECT_NE(flash.err().find("Another program is connected to this port: " + port +
                               "\nConnected: " + kWindowClientName + ":" + kMidiPortName + " "),
              std::string::npos)
        << flash.err();

    ASSERT_TRUE(aconnect({through, receiver->address()}));
    std::string alert;
    wxTEST_DIALOG(click(w->btnSend), KeepAlert(&alert));
    EXPECT_EQ(alert, "ERROR: Another program is connected to this port: " + port +
                         "\nConnected: " + kThroughPort + " " + through +
                         "\nIts messages would mix into the update. Disconnect it, then press "
                         "SEND MIDI again.");
    EXPECT_FALSE(w->sending);
    ASSERT_TRUE(aconnect({"-d", through, receiver->address()}));

    ASSERT_TRUE(click(w->btnSend));
    ASSERT_TRUE(w->sending);
    ASSERT_TRUE(runUntil([&] { return receiver->received().size() >= 1; }, 10000));
    ASSERT_TRUE(aconnect({through, receiver->address()}));
    alert.clear();
    wxTEST_DIALOG(runUntil([&] { return !w->sending; }, 20000), KeepAlert(&alert));
    // The subscription came at most one message late: the window saw the
    // first taken, or the second too.
    const std::size_t taken = w->midiSession().takenBytes();
    EXPECT_TRUE(taken == messages[0].size() || taken == messages[0].size() + messages[1].size())
        << taken;
    EXPECT_EQ(alert, "ERROR: Another program connected to this port during the update: " + port +
                         "\nSent " + std::to_string(taken) + " of " +
                         std::to_string(plain.size()) + " bytes. The update is not complete.");
    EXPECT_EQ(bytesOf(receiver->received()),
              std::vector<Bytes>(messages.begin(), messages.begin() + (taken == messages[0].size() ? 1 : 2)));
}

// The window finds the sequencer as the program does; the receivers are each test's own.
void prepareStartup() {}
void finishRun() {}
