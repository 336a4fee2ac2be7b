#pragma once
// What orvik-flash says of a port that another program is connected to, as
// the tests through a real MIDI service check it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/support/Child.h"

// Expects of `refused`, a send of `size` bytes to `port` alone without
// --shared-port while the port `connected` (as orvik-flash names it) is
// connected to it: a failure within `limit`, the refusal naming both, and
// nothing sent.
inline void expectRefusedForAnotherSender(Child& refused, const std::string& port,
                                          const std::string& connected, std::size_t size,
                                          std::chrono::milliseconds limit) {
    EXPECT_EQ(refused.wait(limit), 2) << refused.err();
    EXPECT_NE(refused.err().find("orvik-flash: Another program is connected to this port: " + port +
                                 "\nConnected: " + connected +
                                 "\nIts messages would mix into the update."),
              std::string::npos)
        << refused.err();
    EXPECT_EQ(refused.out(), port + ": sent 0 of " + std::to_string(size) +
                                 " bytes, failed: Another program is connected to this port\n");
}

// Expects of `shared`, the same send with --shared-port: done within
// `limit`, with the warning that names the port.
inline void expectSentDespiteAnotherSender(Child& shared, const std::string& port,
                                           std::chrono::milliseconds limit) {
    EXPECT_EQ(shared.wait(limit), 0) << shared.err();
    EXPECT_NE(shared.err().find("warning: Another program is connected to this port: " + port),
              std::string::npos)
        << shared.err();
}
