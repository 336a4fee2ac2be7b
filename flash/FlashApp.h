#pragma once
// orvik-flash: the updater without a window. Its command line, and the exit
// statuses every command shares.

#include <iosfwd>
#include <string>

// Exit statuses; a stop by SIGHUP, SIGINT or SIGTERM exits with 128 + the
// signal's number.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1; // bad usage or bad input, found before anything is opened or sent
constexpr int kExitMidi = 2;  // a MIDI failure: no port, cannot open, in use, gone, send failed

// Where the commands write: results to `out`, messages for people to `err`.
struct Console {
    std::ostream& out;
    std::ostream& err;
    // Progress as one line rewritten in place, rather than a line per step.
    bool errIsTerminal = false;
    // Where the last problem told is kept, for the JSON error event; none: not kept.
    std::string* problem = nullptr;
    // Set once send's JSON has its end event; none: not kept.
    bool* jsonEnded = nullptr;
};

// Runs the command line `argv`; returns the exit status. With --json, any
// status but 0 ends with one JSON error event on standard output, telling
// the status and the last problem; send's then ends with its end event. A
// write to standard output that failed, or its last flush, is told
// ("could not write to standard output: ...") and the status is at least 1.
// Throws only for want of memory.
int runFlash(int argc, const char* const* argv, Console& console);

// "orvik-flash: `text`" on the console's error stream, kept as the last problem.
void complain(Console& console, const std::string& text);

// Keeps `text` as the last problem without showing it (JSON tells it). Cannot fail.
void noteProblem(Console& console, const std::string& text);

// The last lines of send's JSON: the error event when `status` is not 0
// (the last problem kept, or the status), then the end event, with the
// stopping signal's name when `signal` is not null. Marks the JSON ended.
void endJson(Console& console, int status, const char* signal);
