#pragma once
// `send`: one firmware file to one or more MIDI ports at once, each at the pace.

#include <chrono>
#include <string>
#include <vector>

#include "midi/service/MidiService.h"
#include "firmware/core/SysexStream.h"

struct Console;

struct SendOptions {
    std::string file;
    std::vector<std::string> ports; // as typed: numbers, names or parts of names
    std::chrono::milliseconds interval = kSendInterval;
    // How long the MIDI service may take nothing before a port fails.
    std::chrono::milliseconds stallTimeout = kStallTimeout;
    // How long to wait for every port to be listed and take a connection
    // before the start; zero: not at all.
    std::chrono::seconds wait{0};
    bool dryRun = false;
    bool json = false;
    // Send even while other programs are connected to a port (warned of).
    bool sharedPort = false;
    std::string keyFile;
    // Each port starts as soon as it is open; one that cannot be opened or
    // fails holds up no other.
    bool keepGoing = false;
    // Where a JSON line per port and transfer is appended; "": nowhere.
    std::string logFile;
};

// Checks the file (exit 1), opens the log for appending (exit 1 when it
// cannot be), finds the ports (exit 1 when unknown or
// ambiguous; with a wait, an unknown port or one that takes no connection is
// waited for, exit 2 when the time is up), takes every port's lock (exit 2
// when another update holds one), opens every one (exit 2 when one cannot
// be opened, or when another program is connected to one and sharedPort is
// not set; nothing sent in any such case) and sends the stream to all of
// them on one shared schedule. Exit 0 when every port took every byte; 2
// when any failed; 128 + the signal's number after SIGHUP, SIGINT or
// SIGTERM, each port stopped after a whole message, whether or not anyone
// reads the output. With keepGoing, a port that is held, cannot be opened,
// is not alone or fails is told and every other port goes on, each on its
// own schedule from when it opened; exit 2 when any failed. With a log, one
// line per port goes to it at the end, the ports never started included; a
// line that cannot be written is told and makes the status at least 1.
int runSend(const SendOptions& options, Console& console);
