// Whether the MIDI service answers is judged by the service alone: a busy
// computer, or a thread slow to start, is never taken for a silent service,
// and a silent one is still given up on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RtMidi.h"
#include "midi/service/MidiService.h"
#include "midi/service/ServiceCall.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPort[] = "Synth:MIDI 1";

// Output objects made in a row while the computer is kept busy: enough for
// the lost thread starts seen under wine to show.
constexpr int kBusyCreations = 400;

// Keeps every processor busy until it goes, with two threads a processor.
class BusyComputer {
public:
    BusyComputer() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency()) * 2;
        for (unsigned i = 0; i < n; ++i)
            spinners_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyComputer() {
        stop_ = true;
        for (std::thread& t : spinners_)
            t.join();
    }
    BusyComputer(const BusyComputer&) = delete;
    BusyComputer& operator=(const BusyComputer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

int createdObjects() {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    return fakemidi::state().createdObjects;
}

int liveObjects() {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    return fakemidi::state().live;
}

class ServiceAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        fakemidi::reset();
        fakemidi::setPorts({kPort});
    }
};

} // namespace

// ---------------------------------------------------------------------------
// A service that answers

TEST_F(ServiceAnswer, AnOutputMadeOnABusyComputerIsNeverTakenForASilentService) {
    const BusyComputer busy;
    for (int i = 0; i < kBusyCreations; ++i) {
        MidiSession session;
        std::unique_ptr<RtMidiOut> out;
        try {
            out = createMidiOut(session, kFlashClientName);
        } catch (const MidiServiceSilent&) {
            FAIL() << "output " << i + 1 << " of " << kBusyCreations
                   << " was reported silent, from a service that answers at once";
        }
        closeAndDelete(std::move(out), session);
    }
    EXPECT_EQ(fakemidi::state().live, 0);
}

TEST_F(ServiceAnswer, APresenceAskedOnABusyComputerIsNeverSilent) {
    fakemidi::state().alsaSequencer = false;
    const BusyComputer busy;
    for (int i = 0; i < kBusyCreations; ++i)
        ASSERT_EQ(midiPresence(), MidiPresence::Running) << "question " << i + 1;
}

// ---------------------------------------------------------------------------
// A service that does not answer

TEST_F(ServiceAnswer, ASilentServiceIsGivenUpOnAtTheLimitAndItsObjectGoesOnceMade) {
    fakemidi::state().createDelay = kServiceAnswerTimeout + std::chrono::milliseconds(700);
    MidiSession session;
    const Clock::time_point began = Clock::now();
    EXPECT_THROW(createMidiOut(session, kFlashClientName), MidiServiceSilent);
    EXPECT_GE(Clock::now() - began, kServiceAnswerTimeout);

    // Once the service has answered, the object made for nobody is deleted.
    const int made = createdObjects();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (createdObjects() == made && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(createdObjects(), made) << "the late service never made its object";
    while (liveObjects() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(liveObjects(), 0) << "the object made after the give-up was never deleted";
}

TEST_F(ServiceAnswer, ACallGivenUpOnLetsGoOfWhatItHeldOnceItReturns) {
    auto held = std::make_shared<int>(0);
    std::atomic<bool> release{false};
    {
        ServiceCall call([held, &release] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        EXPECT_FALSE(call.wait(std::chrono::milliseconds(50)));
    }
    EXPECT_GT(held.use_count(), 1) << "the call let go of what it holds while running";
    release = true;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (held.use_count() > 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(held.use_count(), 1) << "a call that returned still holds what it captured";
    // A later call, which joins the one that ended, is answered as usual.
    ServiceCall next([] {});
    EXPECT_TRUE(next.wait(std::chrono::seconds(30)));
}
