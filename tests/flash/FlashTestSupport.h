#pragma once
// Helpers for the tests of orvik-flash: streams and containers made
// independently of the program, scratch files, and the program as a process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/PrivateLockFolder.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Streams.h"

// Bytes of a string, for building files.
Bytes bytesOf(const std::string& text);

// The line of `text` that starts with `label` (after spaces), without the
// label and the spaces after it; "" when none.
std::string field(const std::string& text, const std::string& label);

// True when `text` is one JSON value, nothing around it but white space,
// and valid UTF-8 throughout; else false with where and why in `why`.
bool isJson(const std::string& text, std::string& why);
// True when each line of `text` is one JSON value (see isJson), and there is
// at least one; else false with the line and why in `why`.
bool isJsonLines(const std::string& text, std::string& why);
// The last line of `text`, without its line end; "" when none.
std::string lastLine(const std::string& text);
// True when every byte of `text` is part of well-formed UTF-8.
bool isUtf8Text(const std::string& text);

// The whole file at `path`; empty when it cannot be read.
Bytes readBytes(const std::string& path);
bool exists(const std::string& path);

// The programs a test starts lock their ports in the computer's own place,
// /run/lock: a test program that starts them runs only in one of its own
// (tests/private-shm.sh --private-lock), never beside the computer's locks.
// Register it with ::testing::AddGlobalTestEnvironment.
class PrivateLockPlace : public ::testing::Environment {
public:
    void SetUp() override {
        const char* mark = std::getenv("ORVIK_PRIVATE_LOCK");
        ASSERT_TRUE(mark && std::string(mark) == "1")
            << "run this under tests/private-shm.sh --private-lock: the programs it starts "
               "would lock ports in this computer's /run/lock";
    }
};
