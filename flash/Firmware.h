#pragma once
// Firmware files as orvik-flash reads them: the same reading, deciphering and
// stream check as the window, and what `info` tells about a stream.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/SysexStream.h"

// A MIDI cable carries 31,250 baud, 10 bits a byte.
constexpr std::size_t kCableBytesPerSecond = 3125;
// A longer message takes more than the pace to cross a cable.
constexpr std::size_t kCableMessageBytes = kCableBytesPerSecond * kSendIntervalMs / 1000;

// Letters in a firmware key.
constexpr std::size_t kKeyLength = 16;

// Reads the key in the key file at `path`: 16 ASCII letters, with at most a
// line end after them, in a regular file (opened as firmware files are, so
// a FIFO or a device is refused at once). Returns "" with the key in `key`;
// else, leaving `key` untouched, what is wrong, for people.
std::string readKeyFile(const std::string& path, std::string& key);

// A firmware file in memory, a container's payload deciphered.
struct LoadedFirmware {
    bool container = false;
    FirmwareImage image;

    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(image.data.get());
    }
    std::size_t size() const { return static_cast<std::size_t>(image.length); }
    std::string header() const { return headerText(image.header); }
};

// Reads `path` as the window does: a container when the name's own extension
// is .ofw in any case, deciphered under `key` (the firmware key when empty),
// else a dump as it is. Returns null when loaded; else the window's sentence
// for what went wrong (loadResultText), leaving `firmware` untouched.
const char* loadFirmware(const std::string& path, const std::string& key, LoadedFirmware& firmware);

// Why the file at `path` cannot be opened for reading, for people: the
// system's words for the error ("No such file or directory"), "it is a
// folder" or "not a regular file"; "" when it can be opened now. Cannot fail.
std::string openFailureReason(const std::string& path);

// What people are told of a file whose plain stream holds no message (an
// empty dump, a container of only its header), instead of a fault. Cannot fail.
const char* nothingToSendText(const LoadedFirmware& firmware);

// One message of a stream, numbered from 1.
struct MessageSize {
    std::size_t number = 0;
    std::size_t bytes = 0;
    std::size_t offset = 0; // of its 0xF0 in the stream
};

// What `info` tells about a plain stream.
struct StreamSummary {
    TransferPlan plan;             // at the pace
    StreamFault fault;             // kind None when well formed
    std::vector<MessageSize> slow; // longer than kCableMessageBytes
};

// Looks the stream over. Cannot fail.
StreamSummary summarize(const unsigned char* data, std::size_t length);

// "a status byte inside a message, at byte 12 of the stream". Cannot fail.
std::string faultText(const StreamFault& fault);
// A short name of the fault for scripts ("status_inside_message"). Cannot fail.
const char* faultName(StreamFault::Kind kind);

// "9.6 s", or "13 min 20 s" from a minute on. Cannot fail.
std::string durationText(std::chrono::milliseconds duration);
