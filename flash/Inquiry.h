#pragma once
// Asking instruments which they are: the Device Inquiry sent on an output
// port, and what comes back on the same instrument's input, for `identify`
// and for `send --identify`.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "midi/identity/IdentityReply.h"

class MidiInput;
class MidiOutput;

// How long an instrument is given to answer unless told: a reply is a few
// bytes, and a device that answers at all does within a few milliseconds.
constexpr std::chrono::milliseconds kIdentifyListen{1000};

// The input's own client name, beside the output's.
constexpr char kInputClientName[] = "orvik-flash-identify";

// The part of a port's name before its first ':', which on JACK is the
// client's name: the device the port belongs to. Cannot fail.
std::string clientOf(const std::string& port);

// The indexes of the input ports among `inputs` that belong to the device
// of output port `output`. Cannot fail.
std::vector<std::size_t> sameDevice(const std::vector<std::string>& inputs,
                                    const std::string& output);

// Opens `inPort` on `in` and then `port` on `out`, sends the inquiry, and
// listens for `listen`, the whole time, since devices chained on one cable
// all answer. Closes the input. Returns every message heard, in order.
// Throws MidiFailure when a port cannot be opened or the inquiry cannot be
// sent.
std::vector<std::vector<unsigned char>> askAndListen(MidiOutput& out, const std::string& port,
                                                     MidiInput& in, const std::string& inPort,
                                                     std::chrono::milliseconds listen);

// The first whole Identity Reply among `heard`; none when there is none. Cannot fail.
std::optional<DeviceIdentity> firstReply(const std::vector<std::vector<unsigned char>>& heard);

// What one instrument answered to one ask.
struct InquiryAnswer {
    std::string in; // the input port listened on; "" when none was found
    std::optional<DeviceIdentity> identity;
    // Why there is no identity: "no answer within 1000 ms", "no MIDI input
    // port belongs to 'X'", the failure of an open; "" with an identity.
    std::string problem;
};

// Asks the instruments on output ports `ports` (as listed) at once, each
// answering on the one input port of its own device, and listens for
// `listen`, or until each has answered. The caller holds the ports' locks.
// Cannot throw: what failed is in each answer's `problem`.
std::vector<InquiryAnswer> askInstruments(const std::vector<std::string>& ports,
                                          std::chrono::milliseconds listen);
