// The pace of a transfer, on a clock of the test's own.

#include "midi/service/Pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// In an undisturbed transfer the slots fall at 800, 1600 and 2400 ms from the start; the wake-up
// times in the tests below are chosen around these.
constexpr milliseconds kInterval{800};
constexpr milliseconds kPoll{10};

// Three messages of 3, 4 and 2 bytes.
const std::vector<unsigned char> kStream{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7, 0xF0, 0xF7};

// The port, as each look finds it.
PortLook ready(Clock::time_point earliest = {}) {
    // The default `earliest` is the clock's epoch, which lies before every time used here, so it
    // holds nothing back.
    return {PortCheck::Ready, earliest, 0};
}
PortLook busy() {
    return {PortCheck::Busy, {}, 0};
}

// Milliseconds from the start.
milliseconds since(Clock::time_point start, Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t - start);
}

class Pace : public ::testing::Test {
protected:
    Pacer make(milliseconds lead = milliseconds(0)) {
        // The pacer gets a pointer into kStream, which has static storage and so outlives each
        // pacer made here.
        return Pacer(kStream.data(), kStream.size(), kInterval, kPoll, lead, start);
    }
    Clock::time_point at(int ms) const { return start + milliseconds(ms); }
    // A fixed point instead of now(), so every run sees the same times, and one that cannot be
    // mistaken for the default time point that ready() passes.
    const Clock::time_point start{std::chrono::hours(5)};
};

TEST_F(Pace, EachMessageOnTheGridFromTheStartThenDone) {
    Pacer pacer = make();
    // Before its slot, the first message waits for it.
    PaceStep step = pacer.next(at(0), ready());
    EXPECT_EQ(step.kind, PaceStep::Wait);
    EXPECT_EQ(step.reason, PaceStep::Slot);
    EXPECT_EQ(since(start, step.at), kInterval);

    // Each wake-up comes late; the slots stay where the grid puts them.
    const struct {
        int wakeMs;
        std::size_t begin, end;
        int nextSlotMs;
    } sends[] = {{803, 0, 3, 1600}, {1650, 3, 7, 2400}, {2401, 7, 9, 3200}};
    // Woken at 1650, 50 ms late, the second message still leaves the third its slot at 2400, not
    // 2450.
    for (const auto& s : sends) {
        step = pacer.next(at(s.wakeMs), ready());
        ASSERT_EQ(step.kind, PaceStep::Send) << s.wakeMs;
        EXPECT_EQ(step.begin, s.begin);
        EXPECT_EQ(step.end, s.end);
        EXPECT_EQ(step.at, at(s.wakeMs));
        // Each Send is confirmed with sent() before the next look; after it the position is the
        // end of the range just sent and the slot is one interval further on.
        pacer.sent();
        EXPECT_EQ(pacer.position(), s.end);
        EXPECT_EQ(since(start, pacer.slot()).count(), s.nextSlotMs);
    }
    // Done comes at 2402 although the slot stands at 3200: with no message left there is nothing
    // to wait for.
    EXPECT_EQ(pacer.next(at(2402), ready()).kind, PaceStep::Done);
}

TEST_F(Pace, AMessageInFlightIsFollowedAndSaidLateOnceItsSuccessorsSlotHasCome) {
    Pacer pacer = make();
    ASSERT_EQ(pacer.next(at(800), ready()).kind, PaceStep::Send);
    pacer.sent();
    PaceStep step = pacer.next(at(900), busy());
    EXPECT_EQ(step.kind, PaceStep::Wait);
    EXPECT_EQ(step.reason, PaceStep::InFlight);
    EXPECT_EQ(step.at, at(900) + kPoll);
    EXPECT_FALSE(step.late);
    // At 1600 the second message's slot is reached while the first is still in flight, which is
    // what makes it late; at 900 it was not.
    EXPECT_TRUE(pacer.next(at(1600), busy()).late);
    // A timer's tick counts as the slot, whatever the clock says.
    Pacer ticked = make();
    ASSERT_EQ(ticked.next(at(800), ready()).kind, PaceStep::Send);
    ticked.sent();
    ticked.slotCame();
    EXPECT_TRUE(ticked.next(at(1599), busy()).late);
    // The tick still counts on a second look: with the port ready, the message goes 1 ms before
    // its slot by the clock.
    EXPECT_EQ(ticked.next(at(1599), ready()).kind, PaceStep::Send);
}

TEST_F(Pace, AMessageTakenLateHoldsTheNextAndMovesTheGridOn) {
    Pacer pacer = make();
    ASSERT_EQ(pacer.next(at(800), ready()).kind, PaceStep::Send);
    pacer.sent();
    // Taken only at 2000 ms: the next may reach the instrument at 2800.
    const Clock::time_point earliest = at(2800);
    // The slot at 1600 has passed by now, so only the port's own earliest time holds the message
    // back, and the reason is Hold, not Slot.
    PaceStep step = pacer.next(at(2000), ready(earliest));
    EXPECT_EQ(step.kind, PaceStep::Wait);
    EXPECT_EQ(step.reason, PaceStep::Hold);
    EXPECT_EQ(step.at, earliest);
    step = pacer.next(at(2800), ready(earliest));
    ASSERT_EQ(step.kind, PaceStep::Send);
    EXPECT_EQ(step.begin, 3u);
    pacer.sent();
    // The third keeps its interval from the second, not from the old grid.
    EXPECT_EQ(pacer.slot(), at(3600));
    // Here the slot at 3600 is later than the port's 3500, so the later of the two bounds decides
    // and gives the reason.
    EXPECT_EQ(pacer.next(at(2900), ready(at(3500))).reason, PaceStep::Slot);
}

TEST_F(Pace, WithALeadTheSendIsAnsweredEarlyForItsTime) {
    Pacer pacer = make(milliseconds(20));
    PaceStep step = pacer.next(at(0), ready());
    // The wake-up is asked for one lead before the slot: 800 - 20 = 780.
    EXPECT_EQ(step.at, at(780));
    step = pacer.next(at(785), ready());
    ASSERT_EQ(step.kind, PaceStep::Send);
    // Answered at 785, the step carries the slot's time, 15 ms ahead, where a pacer without a lead
    // gives the time of the look.
    EXPECT_EQ(step.at, at(800));
}

struct EndCase {
    const char* name;
    PortCheck check;
    PaceStep::Failure failure;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of EndCase;
// failures then show the case's name instead of its raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class PortEnds : public Pace, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PortEnds, TheTransferFailsWithTheReasonInFlightOrNot) {
    for (const bool inFlight : {false, true}) {
        Pacer pacer = make();
        ASSERT_EQ(pacer.next(at(800), ready()).kind, PaceStep::Send);
        pacer.sent();
        // At 900 the look falls between two slots; at 1600 the second message is due and a ready
        // port would let it go. The failure must come out the same at both times.
        const PaceStep step =
            pacer.next(at(inFlight ? 900 : 1600), {GetParam().check, Clock::time_point{}, 0});
        EXPECT_EQ(step.kind, PaceStep::Failed);
        EXPECT_EQ(step.failure, GetParam().failure);
    }
}

// The generated names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    When, PortEnds,
    ::testing::Values(EndCase{"Gone", PortCheck::Gone, PaceStep::Gone},
                      EndCase{"Stalled", PortCheck::Stalled, PaceStep::Stalled},
                      EndCase{"Shared", PortCheck::Shared, PaceStep::Shared}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(Pace, AnOverrunDuringAFlightTurnsTheEndIntoAFailure) {
    Pacer pacer = make();
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(pacer.next(at(800 * (k + 1)), ready()).kind, PaceStep::Send);
        pacer.sent();
    }
    // All three messages are out, so this look would give Done if the last field were 0; the 2
    // makes it a failure.
    const PaceStep step = pacer.next(at(2500), {PortCheck::Ready, Clock::time_point{}, 2});
    EXPECT_EQ(step.kind, PaceStep::Failed);
    EXPECT_EQ(step.failure, PaceStep::Dropped);
    // Messages count from zero, so 2 is the third and last one.
    EXPECT_EQ(step.message, 2u);
}

TEST_F(Pace, AfterAStopNothingGoesAndTheMessageInFlightIsFollowed) {
    Pacer pacer = make();
    ASSERT_EQ(pacer.next(at(800), ready()).kind, PaceStep::Send);
    pacer.sent();
    pacer.stop();
    PaceStep step = pacer.next(at(1700), busy());
    EXPECT_EQ(step.kind, PaceStep::Wait);
    EXPECT_EQ(step.reason, PaceStep::InFlight);
    // The second slot, 1600, has passed, but after a stop no successor is waiting, so the message
    // in flight is not called late.
    EXPECT_FALSE(step.late);
    // The stop is reported only once the port is no longer busy; until then the pacer keeps
    // answering Wait.
    EXPECT_EQ(pacer.next(at(1710), ready()).kind, PaceStep::Stopped);
    // Gone or stalled after the stop: still a stop, nothing more to send.
    EXPECT_EQ(pacer.next(at(1720), {PortCheck::Gone, Clock::time_point{}, 0}).kind,
              PaceStep::Stopped);
}

} // namespace
