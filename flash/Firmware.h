#pragma once
// Firmware files as orvik-flash reads them: the key file, and what `info`
// tells about a stream loaded by the window's rule (loadFirmware).

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "firmware/core/FirmwareLoad.h"
#include "firmware/core/SysexStream.h"

// A MIDI cable carries 31,250 baud, 10 bits a byte.
constexpr std::size_t kCableBytesPerSecond = 3125;
// A longer message takes more than the pace to cross a cable.
constexpr std::size_t kCableMessageBytes = kCableBytesPerSecond * kSendIntervalMs / 1000;

// Letters in a firmware key.
constexpr std::size_t kKeyLength = 16;

struct Console;

// The key --key-file names: "" (the firmware key) when `path` is empty, else
// the key file at `path`: 16 ASCII letters, with at most a line end after
// them, in a regular file (opened as firmware files are, so a FIFO or a
// device is refused at once). False after saying why, `key` left untouched.
bool chooseKey(const std::string& path, std::string& key, Console& console);

// Why the file at `path` cannot be opened for reading, for people: the
// system's words for the error ("No such file or directory"), "it is a
// folder" or "not a regular file"; "" when it can be opened now. Cannot fail.
std::string openFailureReason(const std::string& path);

// What `info` tells about a plain stream.
struct StreamSummary {
    TransferPlan plan;             // at the pace
    StreamFault fault;             // kind None when well formed
    std::vector<MessageSize> slow; // longer than kCableMessageBytes
};

// What the load found of the stream: its check, its plan and the messages
// it listed, which are the slow ones when it was given kCableMessageBytes
// as its listOver. Cannot fail but for want of memory (std::bad_alloc).
StreamSummary summarize(const LoadedFirmware& firmware);

// "a status byte inside a message, at byte 12 of the stream". Cannot fail.
std::string faultText(const StreamFault& fault);
// A short name of the fault for scripts ("status_inside_message"). Cannot fail.
const char* faultName(StreamFault::Kind kind);

// "1 message", "6 messages": `count` and the word for it, `one` for 1 and
// `many` for any other count. Cannot fail.
std::string counted(std::size_t count, const char* one, const char* many);

// " (made with another key?)" for a container whose deciphered stream is
// not SysEx, the likeliest cause; "" for anything else. Cannot fail.
std::string wrongKeyHint(const LoadedFirmware& firmware);

// Why the file at `path`, named `name` for people, did not load, worded as
// the window words it: the load's sentence; for a stream that is not whole
// SysEx messages, what the check found and wrongKeyHint; then `name`; for a
// file that cannot be opened, why. A message that is too long is
// tooLongText's. Cannot fail but for want of memory.
std::string loadFailureText(LoadResult result, const LoadedFirmware& firmware,
                            const std::string& path, const std::string& name);

// A message of `largest` bytes longer than the `limit` the MIDI service
// carries, worded as the window words it, then `name`. Cannot fail.
std::string tooLongText(std::size_t largest, std::size_t limit, const std::string& name);

// "9.6 s", or "13 min 20 s" from a minute on. Cannot fail.
std::string durationText(std::chrono::milliseconds duration);
