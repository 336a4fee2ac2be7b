#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "texts/FrontEndTexts.h"
#include "midi/service/MidiPlatform.h"

class RtMidiOut;
class ServiceCall;

// The names under which the programs register with the MIDI service (their
// JACK and ALSA clients), so that a patchbay shows which program it is.
constexpr char kWindowClientName[] = "Orvik Updater";
constexpr char kFlashClientName[] = "orvik-flash";
// The name of the program's own output port.
constexpr char kMidiPortName[] = "RtMidi Output";

// Largest message RtMidi's JACK backend carries: its ring buffer holds 16 KiB
// less a length word, and a longer message is dropped without a word.
constexpr std::size_t kJackMaxMessage = 16379;

// Largest message RtMidi's ALSA backend sends: alsa-lib's output buffer of
// 16 KiB holds the event and its data, and the send of a longer one fails
// (measured against the kernel's sequencer).
constexpr std::size_t kAlsaMaxMessage = 16355;

// What every MIDI service carries: the smallest of their limits.
constexpr std::size_t kAnyServiceMaxMessage =
    kAlsaMaxMessage < kJackMaxMessage ? kAlsaMaxMessage : kJackMaxMessage;

// Time the JACK backend needs to move a message from its ring buffer onto the
// port; it does so in its own thread, one process cycle after the send.
constexpr std::chrono::milliseconds kJackDrainTime{250};

// How long closing an ALSA port waits for the receiving program to read
// what fills its input pool: the close puts a notice in that pool, and a
// notice that finds it full makes the kernel empty it, the last message with
// it.
constexpr std::chrono::milliseconds kAlsaReadTime{500};

// How long making the output object (which joins the MIDI service and lists
// its ports) may take: a stopped JACK server never answers.
constexpr std::chrono::seconds kServiceAnswerTimeout{5};

// How long the service may take nothing at all before a transfer fails: a
// JACK server that is stopped, or a PipeWire that has gone, which tells its
// clients nothing and simply runs no more cycles.
constexpr std::chrono::seconds kStallTimeout{10};

// How long the JACK server may take to show a connection just made to
// another client of the same process: PipeWire's shows it a moment after
// the call that made it returned.
constexpr std::chrono::milliseconds kConnectionShowTime{2000};

// What this layer throws when it fails, or when the library reports a
// problem with a call it made or throws its own error: the library's errors
// do not leave the layer as they are.
class MidiFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's own error, thrown on by the layer with the library's text.
class MidiLibraryError : public MidiFailure {
public:
    using MidiFailure::MidiFailure;
};

// Thrown when the MIDI service did not answer within kServiceAnswerTimeout.
class MidiServiceSilent : public MidiFailure {
public:
    MidiServiceSilent() : MidiFailure(kServiceSilentText) {}
};

// Thrown when the service would not deliver a message: on ALSA, a receiving
// program whose input pool has no room for it, which the sequencer refuses,
// and alsa-lib keeps it without a word to RtMidi's caller.
class MidiNotDelivered : public MidiFailure {
public:
    MidiNotDelivered(std::size_t message, const std::string& reason)
        : MidiFailure(reason), message_(message) {}
    // The message, counted from 1 in its transfer.
    std::size_t message() const { return message_; }

private:
    std::size_t message_;
};

// What the MIDI layer keeps about an output besides the library's object;
// only the layer's calls read and write it (see MidiSession).
struct MidiSessionState {
    // Set by the library's error callback, cleared before each checked call.
    bool reported = false;
    std::string reportText;

    // The JACK server's watch, shared with the process's other outputs, from
    // the first port opened on JACK.
    std::shared_ptr<ServerWatch> watch;
    // JACK: the full names of the program's own output port and of the port
    // it was connected to when opened, and the identity the server gave that
    // port (see ServerWatch::portIdentity); empty when no port is open.
    std::string ownPort;
    std::string connectedTo;
    std::string connectedId;
    // ALSA: the name of the port opened, and the address of the program's
    // own port subscribed to it; empty when none is open.
    std::string alsaPort;
    std::string alsaOwn;

    // The last message handed over, until the service has taken it: when it
    // was handed over, with the server's cycle and overrun counts then.
    bool inFlight = false;
    std::size_t inFlightBytes = 0;
    // It was handed over in an earlier transfer, whose counts it belongs to.
    bool inFlightEarlier = false;
    std::chrono::steady_clock::time_point handedOverAt{};
    unsigned long long sentAtCycle = 0;
    unsigned long long sentAtXruns = 0;

    // When the service took the last message it was given, in any transfer.
    std::chrono::steady_clock::time_point takenAt{};
    // This transfer so far (see beginTransfer): messages handed over, and the
    // messages and bytes the service has taken.
    std::size_t messagesSent = 0;
    std::size_t messagesTaken = 0;
    std::size_t bytesTaken = 0;
    // The first message (from 1) during whose flight the server overran and
    // may have dropped it; 0 when none.
    std::size_t droppedMessage = 0;

    // When checkPort last found the port there, the very one opened and
    // connected.
    std::chrono::steady_clock::time_point seenAt{};

    // Since when the server has been seen held with nothing in flight; the
    // zero time point while it runs.
    std::chrono::steady_clock::time_point heldSince{};

    // The backend's send returns only once the message has gone out (see
    // sendBlocks): the pace counts from each return.
    bool blockingSend = false;
    // The settings of the transfers (see MidiSession's setters).
    bool sharedPort = false;
    std::chrono::milliseconds stallTimeout = kStallTimeout;
};

// What a program keeps about its MIDI output besides the library's object:
// changed only by the layer's calls, read through the accessors below. The
// library's error callback points into it: it stays where it was made,
// neither copied nor moved.
class MidiSession : private MidiSessionState {
public:
    MidiSession() = default;
    MidiSession(const MidiSession&) = delete;
    MidiSession& operator=(const MidiSession&) = delete;
    MidiSession(MidiSession&&) = delete;
    MidiSession& operator=(MidiSession&&) = delete;

    // Other programs' ports connected to the port too are let be (else
    // checkPort finds the port Shared). Cannot fail.
    void setSharedPort(bool letBe) { sharedPort = letBe; }
    // How long a message may wait for the service before the port is
    // Stalled. Cannot fail.
    void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout = timeout; }

    // The JACK server's watch, from the first port opened on JACK or
    // watchService; null when none.
    const std::shared_ptr<ServerWatch>& serverWatch() const { return watch; }
    // JACK: the full name of the program's own output port connected to
    // the port opened; empty when none is open.
    const std::string& ownPortName() const { return ownPort; }
    // When the last message was handed over; the zero time point before the first.
    std::chrono::steady_clock::time_point handedOverTime() const { return handedOverAt; }
    // This transfer so far (see beginTransfer): the messages and bytes the
    // service has taken.
    std::size_t takenMessages() const { return messagesTaken; }
    std::size_t takenBytes() const { return bytesTaken; }
    // The first message (from 1) during whose flight the server overran and
    // may have dropped it; 0 when none.
    std::size_t droppedMessageNumber() const { return droppedMessage; }

private:
    // The layer's calls reach the state through it.
    friend struct MidiSessionAccess;
    // Hands the session the object it made, and what it learnt.
    friend class PendingMidiOut;
    // The tests' way to let time pass for it.
    friend struct MidiSessionTestSeam;
};

// Creates the output object: with the library's own choice of backend, else
// with the first compiled backend that can be created, preferring one that
// lists ports; ALSA is left out where there is no sequencer, so that it does
// not complain first. Registers as `clientName`; routes the library's
// reports into `session`, which must outlive the object (closeAndDelete ends that).
// Throws MidiFailure when no backend can be created, and MidiServiceSilent
// when the service has not answered within kServiceAnswerTimeout (the object
// is then deleted after the service has answered).
std::unique_ptr<RtMidiOut> createMidiOut(MidiSession& session, const char* clientName);

// Where the ALSA sequencer runs, RtMidi's choice is ALSA, and a JACK server
// running too would go unseen: the programs then list its ports as well,
// through a second output object on JACK, each JACK port's name followed by
// this mark. ALSA's names stay as they are; so do JACK's where it runs alone.
constexpr char kJackPortMark[] = " (JACK)";

// Whether a JACK server's ports are listed beside those of `out`: it is the
// sequencer's (ALSA) output. Cannot fail.
bool listsJackBeside(RtMidiOut& out);

// `name` of a JACK port as listed beside ALSA's ports: with kJackPortMark.
// Cannot fail.
std::string markedJackName(const std::string& name);

// Whether `listed` is a JACK port's name as listed beside ALSA's ports;
// `name` is then set to the port's own name, as JACK knows it. Cannot fail.
bool jackPortOf(const std::string& listed, std::string& name);

// The output ports' names as the library lists them now, in port order:
// those of `out`, then, with `jackBeside` (the JACK server's object beside
// the sequencer's), that server's, each marked as markedJackName does.
// Throws MidiFailure when the library fails (with the error callback set it
// reports to the session instead, and this does not fail).
std::vector<std::string> listOutputPorts(RtMidiOut& out, RtMidiOut* jackBeside = nullptr);

// The name the port listed as `listed` has in its own service: a JACK
// port's without the mark. What keys a port's lock, so that a program that
// lists JACK alone and one that lists it beside ALSA take the same. Cannot fail.
std::string servicePortName(const std::string& listed);

// Creates an output object on the JACK server, for listing its ports beside
// the sequencer's; null when no JACK server answers within
// kServiceAnswerTimeout or JACK cannot be used. Registers as `clientName`,
// reports into `session` as createMidiOut does. Cannot fail.
std::unique_ptr<RtMidiOut> createJackMidiOut(MidiSession& session, const char* clientName);

// The output object of createMidiOut, made on a thread of its own while the
// caller goes on (a window builds its controls meanwhile). One never taken is
// closed and deleted once made.
class PendingMidiOut {
public:
    // Starts making the object as createMidiOut does; with `watched`, also
    // starts watching its service as watchService does; with `jackOnly`, on
    // the JACK server alone (createJackMidiOut). Cannot fail.
    PendingMidiOut(MidiSession& session, const char* clientName, bool watched = false,
                   bool jackOnly = false);
    ~PendingMidiOut();
    PendingMidiOut(const PendingMidiOut&) = delete;
    PendingMidiOut& operator=(const PendingMidiOut&) = delete;

    // Waits for the object and hands it over; once only. Throws as createMidiOut.
    std::unique_ptr<RtMidiOut> take();
    // Whether the object is made, or its making has failed: take() then
    // waits for nothing. Cannot fail.
    bool ready();

    struct Result;

private:
    MidiSession& session_;
    std::shared_ptr<Result> result_;
    std::unique_ptr<ServiceCall> call_;
    bool taken_ = false;
};

// Starts watching the service of `out` now rather than at the first open,
// where it can be watched (JACK): its port notices and its end are then seen
// with no port open. Returns false when there is nothing to watch (another
// backend) or no server answers. Cannot fail.
bool watchService(RtMidiOut& out, MidiSession& session);

// Whether any MIDI service runs here, for telling people so.
enum class MidiPresence {
    Running, // an ALSA sequencer, or a JACK server that takes clients
    Absent,  // neither
    Silent,  // a JACK server that did not answer within kServiceAnswerTimeout
};

// Looks for an ALSA sequencer, else asks JACK, on a thread of its own that a
// stopped server may hold for good. Cannot fail.
MidiPresence midiPresence();

// The sentence that says no MIDI service runs, and after it what was tried
// and what each said: "... Tried: the ALSA sequencer (/dev/snd/seq: No such
// file or directory), JACK (no server is running)." Asks each again, JACK
// on a thread of its own for at most kServiceAnswerTimeout. Cannot fail.
std::string noServiceReport();

// Opens output port `number` under the program's port name; on JACK, starts
// watching the server too, and learns which port of the program's the
// server connected.
// Throws MidiFailure when the library fails or reports any problem, the JACK
// server cannot be watched, or the server shows no connection from the new port.
void openPortChecked(RtMidiOut& out, MidiSession& session, unsigned number);

// Opens the port listed now under `name`, wherever its number is now: port
// numbers move when devices come and go, and another device might have the
// old one. Throws MidiFailure as openPortChecked, and when no port has that name.
void openPortNamed(RtMidiOut& out, MidiSession& session, const std::string& name);

// Closes the open port, if any, and forgets its connection. Cannot fail.
void closePortChecked(RtMidiOut& out, MidiSession& session);

// The longest message the backend in use carries whole.
std::size_t maxMessageSize(RtMidiOut& out);

// The longest message the port listed as `name` takes whole: the backend's
// limit, or less where the service tells that the destination takes less
// (on ALSA, a program's input pool, or a kernel client that writes a
// rawmidi device). Cannot fail.
std::size_t portMaxMessage(RtMidiOut& out, const std::string& name);

// Whether the backend in use holds the caller of a send until the message
// has gone out: WinMM's waits for its driver to send the whole SysEx, about
// a second for 3 KB on a 31,250-baud cable. Such a send belongs off a
// window's thread. Cannot fail.
bool sendBlocks(RtMidiOut& out);

// Whether the port opened as `name` can take the next message.
enum class PortCheck {
    Ready,
    Busy,    // the service has not yet taken the message before (a send now could
             // block), or it runs no cycles in their stride (a send now could be dropped)
    Stalled, // the service has taken nothing for the session's stallTimeout
    Gone,    // no longer listed under that name, no longer the port opened (one
             // registered again under its name), no longer connected, or the
             // server has shut down
    Shared,  // another program's port is connected to it too (see otherSenders)
};

// Starts the counts of a transfer afresh. Cannot fail.
void beginTransfer(MidiSession& session);

// Looks at the port and the server before a message or the end of a
// transfer; counts the message in flight as taken once the server has taken
// it, and the port was still there when it did. Cannot fail.
PortCheck checkPort(RtMidiOut& out, MidiSession& session, const std::string& name);

// The full names of the ports other than the program's own that are
// connected to the open port now (on ALSA, subscribed to write to it, each
// name followed by its address), in the service's order; none when no port
// is open or the service cannot tell. Cannot fail.
std::vector<std::string> otherSenders(const MidiSession& session);

// The earliest time the next message may go so that it reaches the instrument
// no sooner than `interval` (less one server cycle) after the one before it
// did, or, where the send blocks or delivers as it is called (ALSA),
// `interval` after the last send returned; the zero time point when nothing
// has been taken yet. Cannot fail.
std::chrono::steady_clock::time_point earliestNextSend(const MidiSession& session,
                                                       std::chrono::milliseconds interval);

// Hands one whole message to the library; it is in flight until checkPort
// sees it taken. Throws MidiFailure when the message is empty, too long for
// the backend in use (it would be dropped), or the library fails or reports
// any problem with it; MidiNotDelivered, handing nothing over, when the
// service tells that the destination has no room for it now.
void sendChecked(RtMidiOut& out, MidiSession& session, const std::vector<unsigned char>& message);

// Closes the port once the last message handed over has had time to leave,
// then deletes the output object and ends the watch; on a stopped JACK
// server the object is kept, reporting to `session` no more. Either way the
// session then has no port open and nothing in flight. Cannot fail.
void closeAndDelete(std::unique_ptr<RtMidiOut> out, MidiSession& session);
