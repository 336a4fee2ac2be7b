#pragma once
// What the tests of ports and send with the MIDI test double share: the
// ports, the fixture and a backend whose send blocks.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "RtMidi.h"
#include "tests/support/PrivateLockFolder.h"
#include "tests/support/ScratchDir.h"

// The ports the double lists.
inline const std::vector<std::string> kPorts{"Synth A:MIDI 1", "Synth B:MIDI 1", "Drum:In"};

// The double with kPorts, a scratch folder and a lock folder of its own.
class FakeMidi : public ::testing::Test {
protected:
    void SetUp() override {
        fakemidi::reset();
        fakemidi::setPorts(kPorts);
    }
    void TearDown() override { EXPECT_EQ(fakemidi::state().live, 0) << "an output object leaked"; }
    ScratchDir dir;
    PrivateLockFolder locks;
};

// How many times `part` occurs in `text`.
inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What a 3 KB SysEx holds WinMM's send on a 31,250-baud cable.
inline constexpr std::chrono::milliseconds kBlockingSendTime{1000};

// The double reports WinMM, and each send holds its caller for kBlockingSendTime.
inline void useBlockingSends() {
    fakemidi::state().defaultApi = RtMidi::WINDOWS_MM;
    fakemidi::state().compiledApis = {RtMidi::WINDOWS_MM};
    fakemidi::setPorts(kPorts);
    fakemidi::state().sendTime = kBlockingSendTime;
}
