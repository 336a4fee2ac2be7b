#pragma once
// Comparing what a firmware file sends with what a MIDI monitor captured.

#include <cstddef>

// Where a capture first parts from the stream it should equal.
struct StreamComparison {
    enum Kind {
        Identical,
        Differs, // a byte differs: at `offset`
        Missing, // the capture is the stream's start, cut short at `offset`
        Extra,   // the capture is the whole stream, and more after `offset`
    };
    Kind kind = Identical;
    std::size_t offset = 0;        // in the stream, from 0
    std::size_t message = 0;       // Differs, Missing: the stream's message there, from 1
    std::size_t messageOffset = 0; // Differs, Missing: the byte's place in that message, from 0
    unsigned char expected = 0;    // Differs: the stream's byte
    unsigned char captured = 0;    // Differs: the capture's byte
    std::size_t bytes = 0;         // Missing, Extra: how many bytes are missing or extra
    std::size_t messages = 0;      // Missing: messages not whole; Extra: messages begun (0xF0s)
};

// Compares `captured` with `stream`, a well-formed stream of whole SysEx
// messages (as loadFirmware checks), byte by byte. Cannot fail.
StreamComparison compareStreams(const unsigned char* stream, std::size_t streamLength,
                                const unsigned char* captured, std::size_t capturedLength);
