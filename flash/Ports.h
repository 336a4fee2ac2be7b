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
};

// Asks the MIDI service through an output object made as the window makes
// its own. False after saying why when it would not start or answer.
bool listOutputs(MidiOffer& offer, Console& console);

// `ports`: one line per output port as the window lists it ("1) NAME"), or a
// JSON list. Exit 2 when the MIDI service cannot start or has no port.
int runPorts(bool json, Console& console);
