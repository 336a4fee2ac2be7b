#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiPlatform.h"

class RtMidiOut;

// The name under which the program registers with the MIDI service.
constexpr char kMidiClientName[] = "RtMidi Output Client";
// The name of the program's own output port.
constexpr char kMidiPortName[] = "RtMidi Output";

// Largest message RtMidi's JACK backend carries: its ring buffer holds 16 KiB
// less a length word, and a longer message is dropped without a word.
constexpr std::size_t kJackMaxMessage = 16379;

// Time the JACK backend needs to move a message from its ring buffer onto the
// port; it does so in its own thread, one process cycle after the send.
constexpr std::chrono::milliseconds kJackDrainTime{250};

// What a program keeps about its MIDI output besides the library's object.
struct MidiSession {
    // Set by the library's error callback, cleared before each checked call.
    bool reported = false;
    std::string reportText;
    // When the last message was handed over, so teardown can let it drain.
    bool sentAny = false;
    std::chrono::steady_clock::time_point lastSend{};
    // The JACK server's watch, shared with the process's other outputs, from
    // the first port opened on JACK; its cycle count at the last send.
    std::shared_ptr<ServerWatch> watch;
    unsigned long long sentAtCycle = 0;
};

// Creates the output object: with the library's own choice of backend, else
// with the first compiled backend that can be created, preferring one that
// lists ports; ALSA is left out where there is no sequencer, so that it does
// not complain first. Routes the library's reports into `session`.
// Throws RtMidiError when no backend can be created.
RtMidiOut* createMidiOut(MidiSession& session);

// Opens output port `number` under the program's port name; on JACK, starts
// watching the server too.
// Throws RtMidiError when the library fails or reports any problem, or the
// JACK server cannot be watched.
void openPortChecked(RtMidiOut& out, MidiSession& session, unsigned number);

// The longest message the backend in use carries whole.
std::size_t maxMessageSize(RtMidiOut& out);

// Whether the port opened as `name` can take the next message.
enum class PortCheck {
    Ready,
    Busy, // the server has not yet taken the message before: a send now could block
    Gone, // no longer listed under that name, or the server has shut down
};

// Looks at the port and the server before a message or the end of a transfer.
// Cannot fail.
PortCheck checkPort(RtMidiOut& out, const MidiSession& session, const std::string& name);

// Hands one whole message to the library. Throws RtMidiError when the message
// is empty, too long for the backend in use (it would be dropped), or the
// library fails or reports any problem with it.
void sendChecked(RtMidiOut& out, MidiSession& session, const std::vector<unsigned char>& message);

// Closes the port once the last message handed over has had time to leave,
// then deletes the output object and ends the watch. Cannot fail.
void closeAndDelete(RtMidiOut* out, MidiSession& session);
