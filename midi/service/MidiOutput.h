#pragma once
// The program's MIDI output: the library's object and its session as one.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/service/MidiService.h"

class RtMidiOut;

// Owns an output object and its session, and closes them with the drain.
// The library's error callback points into the session: neither copied nor moved.
class MidiOutput {
public:
    // Makes the output object as createMidiOut does, registered as `clientName`. Throws MidiFailure
    // when no backend can be created, MidiServiceSilent when the service does not answer.
    explicit MidiOutput(const char* clientName);
    // Closes the port once the last message has left (closeAndDelete). Cannot fail.
    ~MidiOutput();
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;
    MidiOutput(MidiOutput&&) = delete;
    MidiOutput& operator=(MidiOutput&&) = delete;

    // The counts and settings of the transfers on this output.
    MidiSession& session() { return session_; }
    const MidiSession& session() const { return session_; }

    // The output ports' names as listed now, in the library's order. Cannot fail.
    std::vector<std::string> portNames();
    // The longest message the backend in use carries whole. Cannot fail.
    std::size_t maxMessageSize();
    // The longest message the port listed as `name` takes (portMaxMessage). Cannot fail.
    std::size_t portMaxMessage(const std::string& name);
    // What tells the port listed as `name` apart from one registered again
    // under that name (JACK: ServerWatch::portIdentity, the service watched
    // from the first call on); empty where the service tells nothing of it
    // (ALSA, Windows) and when there is no such port. Cannot fail.
    std::string portIdentity(const std::string& name);
    // Opens the port listed as `name` (openPortNamed). Throws MidiFailure as it does.
    void openNamed(const std::string& name);
    // Looks at the port opened as `name` (checkPort). Cannot fail.
    PortCheck check(const std::string& name);
    // Hands one whole message over (sendChecked). Throws MidiFailure as it does.
    void send(const std::vector<unsigned char>& message);

private:
    // An input made beside it uses its backend.
    friend class MidiInput;

    MidiSession session_;
    std::unique_ptr<RtMidiOut> out_;
};
