// ports and send with the MIDI test double, where only POSIX can drive it:
// the stop by a signal, and a lock folder that cannot be made.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "firmware/core/SysexStream.h"
#include "midi/service/PortLock.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/flash/SendFakeSupport.h"

namespace {

// ---------------------------------------------------------------------------
// send: stopped by a signal

TEST_F(FakeMidi, SigtermStopsAfterAWholeMessageWithStatus143) {
    const Bytes plain = sysexStream({3, 10, 20});
    dir.write("fw.syx", plain);
    // Blocked here first, so that the signal can only reach the program's
    // watch; and not ignored, as a test runner may have set it.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    struct sigaction dfl = {}, disposition;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &dfl, &disposition);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kill(getpid(), SIGTERM);
    });
    const FlashRun run = runFlashWith({"send", dir.path("fw.syx"), "--port", "1"});
    sender.join();
    sigaction(SIGTERM, &disposition, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    EXPECT_EQ(run.status, 143);
    EXPECT_EQ(fakemidi::state().stream, cutStream(plain)[0]);
    EXPECT_NE(run.out.find("Synth A:MIDI 1: sent 6 of 42 bytes, stopped after message 1 of 3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("stopped by SIGTERM"), std::string::npos) << run.err;
}

TEST_F(FakeMidi, SigintDuringABlockingSendStopsOnceItReturnsWithStatus130) {
    useBlockingSends();
    const Bytes plain = sysexStream({3, 10, 20});
    dir.write("fw.syx", plain);
    // As for SIGTERM above: blocked here, so that only the program's watch sees it.
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &before);
    struct sigaction dfl = {}, disposition;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dfl, &disposition);
    // During the first send, which runs from 800 ms to 1800 ms.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kill(getpid(), SIGINT);
    });
    const FlashRun run = runFlashWith({"send", dir.path("fw.syx"), "--port", "1"});
    sender.join();
    sigaction(SIGINT, &disposition, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(fakemidi::state().sends, 1u);
    EXPECT_EQ(fakemidi::state().stream, cutStream(plain)[0]);
    EXPECT_NE(run.out.find("Synth A:MIDI 1: sent 6 of 42 bytes, stopped after message 1 of 3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("stopped by SIGINT"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// send: the lock folder

TEST_F(FakeMidi, WithoutAFolderForTheLocksTheSendWarnsOnceAndGoesOn) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    // No place for the lock folder, as on a computer without /run/lock; the
    // fixture's folder comes back at the end.
    const std::string gone = dir.path("gone");
    PortLock::setBaseForTests(gone);

    const FlashRun run = runFlashWith({"send", file, "--port", "1", "--port", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(countOf(run.err, "orvik-flash: warning: no other update can be kept off the ports: "
                               "cannot make the lock folder " +
                                   gone + "/orvik-updater: "),
              1u)
        << run.err;
    EXPECT_EQ(countOf(run.out, " bytes, done\n"), 2u) << run.out;

    // In JSON, an event for each port too, and the send goes on.
    const FlashRun json = runFlashWith({"send", file, "--port", "1", "--port", "3", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(countOf(json.out, "{\"event\":\"no_lock\",\"port\":\""), 2u) << json.out;
    EXPECT_EQ(
        countOf(json.out, "\"message\":\"cannot make the lock folder " + gone + "/orvik-updater: "),
        2u)
        << json.out;
    EXPECT_EQ(countOf(json.out, "\"result\":\"done\""), 2u) << json.out;
}

} // namespace
