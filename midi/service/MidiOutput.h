#pragma once
// The program's MIDI output: the library's object and its session as one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/service/MidiService.h"

class RtMidiOut;

// Owns an output object and its session, and closes them with the drain.
// Beside the sequencer's (ALSA) object, a second one on the JACK server
// lists that server's ports too (see kJackPortMark), and sends to the one
// opened there. The library's error callback points into the sessions:
// neither copied nor moved.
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

    // The counts of the transfers on this output: those of the service of
    // the port opened.
    const MidiSession& session() const { return onJack_ ? jackSession_ : session_; }
    // The settings of the transfers (see MidiSession's setters), on every
    // service. Cannot fail.
    void setStallTimeout(std::chrono::milliseconds timeout);
    void setSharedPort(bool letBe);

    // The output ports' names as listed now, in the library's order; the
    // JACK server's after the sequencer's, marked. Cannot fail.
    std::vector<std::string> portNames();
    // The longest message every backend in use carries whole. Cannot fail.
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
    // Whether `name` is one of the JACK server's ports as listed beside the
    // sequencer's. Cannot fail.
    bool isJackPort(const std::string& name) const;

private:
    // An input made beside it uses its backend.
    friend class MidiInput;

    // The JACK server's object beside the sequencer's, made at the first
    // question about JACK's ports; null when there is none.
    RtMidiOut* jack();
    // The object of the port opened.
    RtMidiOut& current() const { return onJack_ ? *jack_ : *out_; }

    std::string clientName_;
    MidiSession session_;
    std::unique_ptr<RtMidiOut> out_;
    MidiSession jackSession_;
    std::unique_ptr<RtMidiOut> jack_;
    bool jackAsked_ = false;
    // The port opened is the JACK server's.
    bool onJack_ = false;
};
