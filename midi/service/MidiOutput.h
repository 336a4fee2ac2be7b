#pragma once
// The program's MIDI output: the library's object and its session as one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "midi/service/MidiService.h"

class PendingMidiOut;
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
    // Starts making the output object as the constructor does, on a thread
    // of its own while the caller goes on (a window builds its controls
    // meanwhile), and watching its service from the start where it can be
    // (watch); awaitMade() must come before any other call. Cannot fail.
    static std::unique_ptr<MidiOutput> start(const char* clientName);
    // Waits for the object start() began to make. Throws as the constructor
    // does; the output is then of no use but to be deleted.
    void awaitMade();
    // Closes the port once the last message has left (closeAndDelete). Cannot fail.
    ~MidiOutput();
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;
    MidiOutput(MidiOutput&&) = delete;
    MidiOutput& operator=(MidiOutput&&) = delete;

    // The counts of the transfers on this output: those of the service of
    // the port opened.
    const MidiSession& session() const { return onJack_ ? jackSession_ : session_; }
    // The library's object of the service of the port last opened (its own
    // service's before any), for what the layer does not ask of it. Cannot fail.
    RtMidiOut& raw() const { return current(); }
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
    // Closes the port opened, if any (closePortChecked). Cannot fail.
    void close();
    // Starts the counts of a transfer afresh (beginTransfer). Cannot fail.
    void beginTransfer();
    // Hands one whole message over (sendChecked). Throws MidiFailure as it does.
    void send(const std::vector<unsigned char>& message);
    // Whether a send holds its caller until the message has gone out
    // (sendBlocks). Cannot fail.
    bool sendBlocks() const;
    // Whether `name` is one of the JACK server's ports as listed beside the
    // sequencer's. Cannot fail.
    bool isJackPort(const std::string& name) const;

    // Where the service can be watched (JACK), watches it now rather than
    // at the first open (watchService); false when it cannot be. Cannot fail.
    bool watch();
    // The JACK server's watch: of the server beside the sequencer (asked
    // for first, as by portNames), else of the output's own service; null
    // when none is watched. Cannot fail.
    ServerWatch* jackWatch();
    // The output is on a JACK server (alone) that does not answer, or that
    // has gone: its object lists nothing true and is asked nothing. Cannot fail.
    bool serverless() const;
    // The output's own JACK server was watched and has gone. Cannot fail.
    bool serverGone() const;
    // Whether a JACK server's object is beside the sequencer's. Cannot fail.
    bool hasJackBeside() const { return jack_ != nullptr; }
    // The JACK server beside the sequencer has gone: its object goes, with
    // the port opened there; true when it did. Cannot fail.
    bool dropJackIfGone();
    // Beside the sequencer with no JACK server: looks for one, at most once
    // every `interval`, on a thread of its own that a stopped server may
    // hold; true once one has answered and its ports are listed beside the
    // sequencer's. Cannot fail.
    bool lookForJackBeside(std::chrono::steady_clock::duration interval);

private:
    // An input made beside it uses its backend.
    friend class MidiInput;
    // The tests' way to let time pass for the session in use.
    friend struct MidiSessionTestSeam;

    struct Started {};
    MidiOutput(const char* clientName, Started);

    // The JACK server's object beside the sequencer's, made at the first
    // question about JACK's ports; null when there is none.
    RtMidiOut* jack();
    // The object and session of the port opened.
    RtMidiOut& current() const { return onJack_ ? *jack_ : *out_; }
    MidiSession& inUse() { return onJack_ ? jackSession_ : session_; }

    std::string clientName_;
    MidiSession session_;
    std::unique_ptr<RtMidiOut> out_;
    MidiSession jackSession_;
    std::unique_ptr<RtMidiOut> jack_;
    bool jackAsked_ = false;
    // The making of the output object (start), and a look for a JACK server
    // beside the sequencer, under way; null when none is. When the last
    // look began.
    std::unique_ptr<PendingMidiOut> pending_;
    std::unique_ptr<PendingMidiOut> jackLook_;
    std::chrono::steady_clock::time_point jackLookedAt_{};
    // The port opened is the JACK server's.
    bool onJack_ = false;
};
