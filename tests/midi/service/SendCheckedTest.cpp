// The MIDI service layer's own guard on what it hands to the library, on the
// test double: a message the backend would drop without a word is refused
// before the library sees it, whatever the caller checked before.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "midi/service/MidiService.h"
#include "tests/fake_rtmidi/RtMidi.h"

namespace {

struct SizeCase {
    const char* name;
    RtMidi::Api api;
    std::size_t bytes; // the message's length, 0xF0 and 0xF7 included; 0: empty
    bool handedOver;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// A message of `bytes` bytes: 0xF0, data, 0xF7; empty for 0.
std::vector<unsigned char> messageOf(std::size_t bytes) {
    std::vector<unsigned char> m(bytes, 0x11);
    if (!m.empty()) {
        m.front() = 0xF0;
        m.back() = 0xF7;
    }
    return m;
}

class SendChecked : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override {
        fakemidi::reset();
        fakemidi::state().ports[GetParam().api] = {"Synth"};
    }
};

TEST_P(SendChecked, HandsOverWhatTheBackendCarriesAndRefusesTheRest) {
    const SizeCase& c = GetParam();
    MidiSession session;
    RtMidiOut out(c.api, "test");
    openPortChecked(out, session, 0);
    const std::vector<unsigned char> message = messageOf(c.bytes);
    if (c.handedOver) {
        EXPECT_NO_THROW(sendChecked(out, session, message));
    } else {
        EXPECT_THROW(sendChecked(out, session, message), MidiFailure);
    }
    const std::vector<fakemidi::Call> sends = fakemidi::callsOf(fakemidi::Call::Send);
    if (c.handedOver) {
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].bytes, message);
    } else {
        EXPECT_TRUE(sends.empty());
    }
    closePortChecked(out, session);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SendChecked,
    ::testing::Values(SizeCase{"JackLargest", RtMidi::UNIX_JACK, 16379, true},
                      // RtMidi's JACK backend would drop it without a word.
                      SizeCase{"JackOneTooMany", RtMidi::UNIX_JACK, 16380, false},
                      // alsa-lib's send fails on a longer one.
                      SizeCase{"AlsaLargest", RtMidi::LINUX_ALSA, 16355, true},
                      SizeCase{"AlsaOneTooMany", RtMidi::LINUX_ALSA, 16356, false},
                      // RtMidi reads the first byte unchecked.
                      SizeCase{"Empty", RtMidi::UNIX_JACK, 0, false}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A send that blocks

struct BlockCase {
    const char* name;
    RtMidi::Api api;
    bool blocks;
    bool fromReturn; // the pace counts from the send's return
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class Blocking : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocking, WhereTheSendBlocksOrDeliversThePaceCountsFromItsReturn) {
    using Clock = std::chrono::steady_clock;
    const BlockCase& c = GetParam();
    const std::chrono::milliseconds interval{800};
    fakemidi::reset();
    fakemidi::state().defaultApi = c.api;
    fakemidi::state().compiledApis = {c.api};
    fakemidi::state().ports[c.api] = {"Synth"};
    // Every send holds its caller a while, whatever the backend.
    fakemidi::state().sendTime = std::chrono::milliseconds(30);
    MidiSession session;
    std::unique_ptr<RtMidiOut> out = createMidiOut(session, "test");
    EXPECT_EQ(sendBlocks(*out), c.blocks);
    openPortChecked(*out, session, 0);
    sendChecked(*out, session, messageOf(3));
    const Clock::time_point returned = Clock::now();
    const Clock::time_point earliest = earliestNextSend(session, interval);
    ASSERT_EQ(fakemidi::state().sendSpans.size(), 1u);
    if (c.fromReturn) {
        EXPECT_GE(earliest, fakemidi::state().sendSpans[0].second + interval);
        EXPECT_LE(earliest, returned + interval);
    } else {
        // JACK's cycles tell when the message reached the port.
        EXPECT_EQ(earliest, Clock::time_point{});
    }
    closeAndDelete(std::move(out), session);
}

INSTANTIATE_TEST_SUITE_P(Backends, Blocking,
                         ::testing::Values(BlockCase{"WinMM", RtMidi::WINDOWS_MM, true, true},
                                           BlockCase{"Alsa", RtMidi::LINUX_ALSA, false, true},
                                           BlockCase{"Jack", RtMidi::UNIX_JACK, false, false}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
