#pragma once
// send --log: one JSON line per port and transfer, appended to a file that
// other orvik-flash runs may be appending to at the same time.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "flash/FlashPlatform.h"
#include "flash/Json.h"
#include "flash/PortSender.h"

using WallClock = std::chrono::system_clock;

// What the log keeps of one port's transfer.
struct LogEntry {
    WallClock::time_point start{}; // when its schedule started, or it was tried
    WallClock::time_point end{};   // when its result was final
    std::string port;
    std::string file;
    std::optional<std::string> header; // the container's; none for a dump
    std::string sha256;                // of the plain stream; "": not known
    std::size_t bytes = 0;             // taken by the MIDI service
    std::size_t total = 0;             // the stream's
    std::size_t messages = 0;          // taken by the MIDI service
    std::size_t messageTotal = 0;      // the stream's
    PortResult result = PortResult::NotSent;
    std::string error; // the result's words, when it is not Done
    // What the instrument answered to the Device Inquiry before and after
    // the update, when it was asked; left out of the line when not.
    std::optional<JsonObject> identityBefore;
    std::optional<JsonObject> identityAfter;
};

// `at` in ISO 8601, UTC, to the millisecond: "2027-01-01T21:55:35.123Z".
// Cannot fail.
std::string isoUtc(WallClock::time_point at);

// The log line of `entry`, its fields in a fixed order. Cannot fail but for
// want of memory.
JsonObject logLine(const LogEntry& entry);

// The log file of a run.
class SendLog {
public:
    // Opens `path` for appending, made when missing. Returns "" when open;
    // else why not. Cannot throw but for want of memory.
    std::string open(const std::string& path);
    bool isOpen() const { return file_.isOpen(); }
    // Appends the line of `entry`, whole, with one write. Returns "" when it
    // was written; else why not.
    std::string append(const LogEntry& entry);

private:
    AppendFile file_;
};
