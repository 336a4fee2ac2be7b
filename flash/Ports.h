#pragma once
// What the MIDI service offers, as the window sees it at start-up.

#include <cstddef>
#include <string>
#include <vector>

struct Console;

// The output ports, in the library's order, and the longest message the
// backend in use carries.
struct MidiOffer {
    std::vector<std::string> names;
    std::size_t maxMessage = 0;
    // The longest message each port takes, in the order of `names`.
    std::vector<std::size_t> portMax;
};

// Asks the MIDI service through an output object made as the window makes
// its own. Returns "" when it answered; else what failed, in one line of
// ours when no service runs.
std::string listOutputs(MidiOffer& offer);

// Sends the MIDI libraries' own messages (libjack's; on Windows RtMidi's
// warnings too) to standard error when `verbose`, else nowhere. Cannot fail.
void routeServiceMessages(bool verbose);

// listOutputs, saying what failed. False after saying why.
bool listOutputs(MidiOffer& offer, Console& console);

// The ports `which` of `names`, a line each as `ports` lists them, escaped,
// for a message that asks to choose among them. Cannot fail.
std::string listing(const std::vector<std::string>& names, const std::vector<std::size_t>& which);

// Every index of `names`. Cannot fail.
std::vector<std::size_t> allOf(const std::vector<std::string>& names);
