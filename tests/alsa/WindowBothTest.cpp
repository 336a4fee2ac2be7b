// The window with the ALSA sequencer and a JACK server both running (in the
// guest of tests/alsa/guest.sh, whose /dev/shm is its own): ports coming on
// each service are listed, and each is sent to on its own service.

#include "tests/support/WindowTestSupport.h"

#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/alsa/BothServices.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Runs the event loop until `done` or `limitMs` passes; returns `done()`.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        wxYield(), wxMilliSleep(1);
    return done();
}

bool listed(MainWindow& window, const std::string& port) {
    const std::vector<std::string>& names = WindowProbe(window).portNames;
    return std::find(names.begin(), names.end(), port) != names.end();
}

// Chooses the port listed as `port`, as a user does, and sends `file`
// through it to the end.
void sendThrough(MainWindow& window, const std::string& port, const std::string& file) {
    WindowProbe w(window);
    const auto at = std::find(w.portNames.begin(), w.portNames.end(), port);
    ASSERT_NE(at, w.portNames.end()) << port;
    ASSERT_TRUE(choosePort(window, static_cast<int>(at - w.portNames.begin())));
    ASSERT_TRUE(w.portOpen) << port;
    PromptStub prompt;
    browse(window, prompt, file);
    ASSERT_TRUE(click(w.btnSend));
    ASSERT_TRUE(runUntil([&] { return !w.sending; }, 60000));
}

using WindowBoth = alsatest::BothServicesTest;

} // namespace

// ---------------------------------------------------------------------------
// Cases

TEST_F(WindowBoth, PortsComingOnEachServiceAreListedAndEachIsSentToOnItsOwn) {
    Window w = showWindow();
    EXPECT_TRUE(
        runUntil([&] { return listed(*w, JackRig::receiverPort() + alsatest::kJackMark); }, 10000));

    const std::size_t j = jack->addReceiver("Orvik Late Jack");
    const std::string jackPort = jack->receiverPort(j) + alsatest::kJackMark;
    auto receiver = alsatest::Receiver::sequencer("Orvik Late Alsa");
    const std::string alsaPort = receiver->portName();
    EXPECT_TRUE(runUntil([&] { return listed(*w, jackPort); }, 10000)) << jackPort;
    EXPECT_TRUE(runUntil([&] { return listed(*w, alsaPort); }, 10000)) << alsaPort;

    const Bytes plain = sysexStream({197, 997});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string file = dir.write("fw.syx", plain);
    const std::string done = "Done. Sent " + std::to_string(plain.size()) + " bytes.";

    sendThrough(*w, jackPort, file);
    EXPECT_EQ(WindowProbe(*w).midiout->getCurrentApi(), RtMidi::UNIX_JACK);
    EXPECT_EQ(labelOf(w->lblStatus), done);
    EXPECT_EQ(bytesOf(jack->waitFor(j, messages.size(), alsatest::kArriveLimit)), messages);

    sendThrough(*w, alsaPort, file);
    EXPECT_EQ(WindowProbe(*w).midiout->getCurrentApi(), RtMidi::LINUX_ALSA);
    EXPECT_EQ(labelOf(w->lblStatus), done);
    EXPECT_EQ(alsatest::bytesOf(receiver->waitFor(messages.size())), messages);
    // Each got its own send only.
    EXPECT_EQ(jack->received(j).size(), messages.size());

    // Ports going on each service leave the list.
    jack->stopReceiver(j);
    receiver->kill();
    EXPECT_TRUE(runUntil([&] { return !listed(*w, jackPort); }, 10000)) << jackPort;
    EXPECT_TRUE(runUntil([&] { return !listed(*w, alsaPort); }, 10000)) << alsaPort;
}

TEST(WindowBothLater, AJackServerStartedWhileTheWindowIsOpenIsListedAndSentTo) {
    if (!alsatest::haveSequencer())
        GTEST_SKIP() << alsatest::kNoSequencerText;
    Window w = showWindow();
    // No JACK server yet: the sequencer's ports alone.
    EXPECT_TRUE(runUntil([&] { return !WindowProbe(*w).portNames.empty(); }, 5000));
    for (const std::string& name : WindowProbe(*w).portNames)
        EXPECT_EQ(name.find(alsatest::kJackMark), std::string::npos) << name;
    {
        JackRig jack(alsatest::kGuestJackPeriodFrames);
        const std::string port = JackRig::receiverPort() + alsatest::kJackMark;
        EXPECT_TRUE(runUntil([&] { return listed(*w, port); }, 20000)) << port;
        ScratchDir dir;
        const Bytes plain = sysexStream({197, 497});
        sendThrough(*w, port, dir.write("fw.syx", plain));
        EXPECT_EQ(labelOf(w->lblStatus), "Done. Sent " + std::to_string(plain.size()) + " bytes.");
        EXPECT_EQ(bytesOf(jack.waitFor(cutStream(plain).size(), alsatest::kArriveLimit)),
                  cutStream(plain));
        // The window lets go of the server before it ends.
        w.reset();
    }
}
