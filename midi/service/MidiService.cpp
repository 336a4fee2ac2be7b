#include "midi/service/MidiService.h"

#include "midi/service/LibraryCall.h"
#include "midi/service/ServiceCall.h"

#include <RtMidi.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

// ---------------------------------------------------------------------------
// Helpers

// The layer's one way into a session's state.
struct MidiSessionAccess {
    static MidiSessionState& of(MidiSession& session) { return session; }
    static const MidiSessionState& of(const MidiSession& session) { return session; }
};

namespace {

using Clock = std::chrono::steady_clock;

// Time between two looks for the connection an open has just made.
constexpr std::chrono::milliseconds kConnectionRetry{2};

// Keeps what the library reports; with a callback set it no longer prints
// warnings nor throws its errors, so the checked calls raise them instead.
void recordReport(RtMidiError::Type, const std::string& text, void* userData) {
    MidiSessionState& session = MidiSessionAccess::of(*static_cast<MidiSession*>(userData));
    session.reported = true;
    session.reportText = text;
}

// Takes the reports of an object whose session has gone.
void ignoreReport(RtMidiError::Type, const std::string&, void*) {}

// Raises what the library reported during the call just made, if anything.
void raiseReported(const MidiSessionState& session) {
    if (session.reported)
        throw MidiFailure(session.reportText);
}

// The process's watch of its JACK server, made at the first call and again
// after the server it watched has gone. Throws std::runtime_error when no
// server answers.
std::shared_ptr<ServerWatch> sharedWatch() {
    static std::mutex lock;
    static std::weak_ptr<ServerWatch> current;
    const std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<ServerWatch> watch = current.lock();
    if (!watch || !watch->alive()) {
        watch = std::make_shared<ServerWatch>();
        current = watch;
    }
    return watch;
}

// Cycles from the one a message was written in until it counts as taken: that
// cycle may have run RtMidi's callback already; the one after it started later
// and emptied the buffer; an overrun in those is told to clients as the next
// one begins.
constexpr unsigned long long kTakenCycles = 3;

// True when the server has run those cycles since the session's last send.
bool drained(const MidiSessionState& session) {
    return !session.inFlight || session.watch->cycles() >= session.sentAtCycle + kTakenCycles;
}

// The message in flight has been taken: counts it for its transfer, notes
// when it reached the port and whether an overrun may have dropped it.
void countTaken(MidiSessionState& session) {
    session.inFlight = false;
    const bool counts = !session.inFlightEarlier;
    session.inFlightEarlier = false;
    if (counts) {
        ++session.messagesTaken;
        session.bytesTaken += session.inFlightBytes;
    }
    session.takenAt = Clock::time_point{};
    if (session.watch) {
        // It arrived in the cycle after the one it was written in, at the latest.
        session.takenAt = session.watch->cycleStarted(session.sentAtCycle + 1);
        // An overrun while it was on its way, told by the time the cycle
        // after the one that emptied the buffer has begun, may have dropped
        // it: a server that resumes after a hold can drop what it held.
        const unsigned long long told = session.sentAtCycle + kTakenCycles;
        const unsigned long long xruns = session.watch->xrunsAtCycle(told);
        if (counts && xruns != session.sentAtXruns && session.droppedMessage == 0)
            session.droppedMessage = session.messagesSent;
    }
    if (session.takenAt == Clock::time_point{})
        session.takenAt = Clock::now();
}

// The port is gone: the message in flight counts if the server took it
// before the first change told since the port was last seen there, since it
// then reached the port (without a watch the library delivered it as it was
// called).
PortCheck goneAfter(MidiSessionState& session) {
    if (!session.inFlight)
        return PortCheck::Gone;
    bool taken = !session.watch;
    if (session.watch) {
        // Which came first is known once the cycles that take it have run: a
        // wait of a few periods, once, at the end of the transfer.
        const Clock::time_point deadline = Clock::now() + kJackDrainTime;
        while (session.watch->alive() && !drained(session) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (drained(session)) {
            const Clock::time_point takenAt = session.watch->cycleStarted(session.sentAtCycle + 1);
            const Clock::time_point told = session.watch->firstChangeToldAfter(session.seenAt);
            // Never fewer than the service took: when either time is not
            // known, it counts.
            taken =
                takenAt == Clock::time_point{} || told == Clock::time_point{} || takenAt <= told;
        }
    }
    if (taken)
        countTaken(session);
    return PortCheck::Gone;
}

// Creates an output object for `api`, or returns null when it cannot be created.
std::unique_ptr<RtMidiOut> tryCreate(RtMidi::Api api, const std::string& clientName) {
    try {
        return std::make_unique<RtMidiOut>(api, clientName);
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

// The output object with the library's own choice of backend, else the first
// compiled backend that can be created, preferring one that lists ports.
// With `watch`, the process's watch of the JACK server is made there too
// when the object is JACK's (null otherwise). Throws MidiFailure when none
// can be created.
std::unique_ptr<RtMidiOut> makeOutput(const std::string& clientName, bool jackOnly,
                                      std::shared_ptr<ServerWatch>* watch = nullptr) {
    if (jackOnly) {
        // Without a server RtMidi's JACK output would list nothing anyway,
        // and leak its ring buffers at each question (see below).
        std::unique_ptr<RtMidiOut> jack =
            jackServerAnswersQuietly() ? tryCreate(RtMidi::UNIX_JACK, clientName) : nullptr;
        if (!jack || jack->getCurrentApi() != RtMidi::UNIX_JACK)
            throw MidiFailure("MidiService: no JACK server answers");
        return jack;
    }
    // RtMidi tries ALSA first and gives up at the first backend that throws
    // (ALSA without a sequencer, after printing its errors), so without a
    // sequencer, and whenever its own choice fails, the backends are tried here.
    const bool alsa = alsaSequencerPresent();
    std::unique_ptr<RtMidiOut> out = alsa ? tryCreate(RtMidi::UNSPECIFIED, clientName) : nullptr;
    if (!out) {
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        for (RtMidi::Api api : apis) {
            if (api == RtMidi::LINUX_ALSA && !alsa)
                continue;
            // RtMidi's JACK output, made while no server answers, makes its
            // ring buffers anew at its next question and never frees the
            // first ones: it is asked nothing then, and lists nothing anyway.
            // A watch wanted is made first, and its client is the answer:
            // a probe's open and close cost a window's start-up some 30 ms.
            bool serverless = false;
            if (api == RtMidi::UNIX_JACK) {
                if (watch && !*watch) {
                    try {
                        *watch = sharedWatch();
                    } catch (const std::runtime_error&) {
                        // No server, or one that refuses the watch: asked below.
                    }
                }
                serverless = !(watch && *watch) && !jackServerAnswers();
            }
            std::unique_ptr<RtMidiOut> candidate = tryCreate(api, clientName);
            if (!candidate)
                continue;
            const bool hasPorts =
                !serverless && libraryCall([&] { return candidate->getPortCount(); }) > 0;
            if (!out || hasPorts)
                out = std::move(candidate);
            if (hasPorts)
                break;
        }
    }
    if (!out)
        throw MidiFailure("MidiService: no MIDI backend can be started");
    if (watch && out->getCurrentApi() != RtMidi::UNIX_JACK)
        watch->reset();
    return out;
}

// The watch of the service of `out`, where it can be watched (JACK); null
// when there is none or no server answers. Cannot fail.
std::shared_ptr<ServerWatch> watchOf(RtMidiOut& out) {
    if (out.getCurrentApi() != RtMidi::UNIX_JACK)
        return nullptr;
    try {
        return sharedWatch();
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

// Whether `name` is the full name of a port the program registered: its
// port name after the client's, or, where the server gives several clients
// of one name ports of one name, with the number it adds ("-60" on PipeWire).
bool isOwnPortName(const std::string& name) {
    const std::string own = std::string(":") + kMidiPortName;
    const std::size_t at = name.rfind(own);
    if (at == std::string::npos)
        return false;
    const std::size_t rest = at + own.size();
    if (rest == name.size())
        return true;
    if (name[rest] != '-' || rest + 1 == name.size())
        return false;
    return std::all_of(name.begin() + static_cast<long>(rest) + 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The port of this process's that the server shows connected to `dest`
// among `now` but not `before`: one named as the program's own (JACK), or
// with `anyName` any (ALSA, whose senders are addresses); "" when not
// exactly one.
std::string newConnection(const std::vector<std::string>& before,
                          const std::vector<std::string>& now, bool anyName = false) {
    std::string found;
    for (const std::string& name : now) {
        if (std::find(before.begin(), before.end(), name) != before.end())
            continue;
        if (!anyName && !isOwnPortName(name))
            continue;
        if (!found.empty())
            return "";
        found = name;
    }
    return found;
}

// The sequencer address ("client:port") that ends an ALSA port's name as
// AlsaPortFacts::writers gives it, or the whole of a name without one.
std::string alsaAddressOf(const std::string& writer) {
    const std::size_t space = writer.rfind(' ');
    return space == std::string::npos ? writer : writer.substr(space + 1);
}

// The ports among an ALSA port's `writers` other than the program's own
// subscription `own`.
std::vector<std::string> othersAmong(const std::vector<std::string>& writers,
                                     const std::string& own) {
    std::vector<std::string> others;
    for (const std::string& writer : writers)
        if (alsaAddressOf(writer) != own)
            others.push_back(writer);
    return others;
}

// The object is gone: no port is open, and nothing it was handed is in
// flight (a new object starts afresh). Cannot fail.
void forgetPort(MidiSessionState& session) {
    session.ownPort.clear();
    session.connectedTo.clear();
    session.connectedId.clear();
    session.alsaPort.clear();
    session.alsaOwn.clear();
    session.inFlight = false;
}

// ALSA: waits, at most kAlsaReadTime, until the receiving program's input
// pool has room for the notice the close puts there (see kAlsaReadTime).
// Cannot fail.
void letReceiverRead(const MidiSessionState& session) {
    if (session.alsaPort.empty())
        return;
    const Clock::time_point deadline = Clock::now() + kAlsaReadTime;
    while (alsaPortFacts(session.alsaPort, kMidiPortName).room == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

struct PendingMidiOut::Result {
    std::unique_ptr<RtMidiOut> out;
    std::shared_ptr<ServerWatch> watch;
    std::exception_ptr error;
};

PendingMidiOut::PendingMidiOut(MidiSession& session, const char* clientName, bool watched,
                               bool jackOnly)
    : session_(session), result_(std::make_shared<Result>()) {
    // The call holds the result, not the session: a call given up on may
    // return after its caller has gone.
    call_ =
        std::make_unique<ServiceCall>([result = result_, name = std::string(clientName), watched,
                                       jackOnly] {
            try {
                std::shared_ptr<ServerWatch> watch;
                result->out = makeOutput(name, jackOnly, watched ? &watch : nullptr);
                if (watched)
                    result->watch = watch ? std::move(watch) : watchOf(*result->out);
            } catch (...) {
                result->error = std::current_exception();
            }
        });
}

PendingMidiOut::~PendingMidiOut() {
    if (taken_)
        return;
    try {
        closeAndDelete(take(), session_);
    } catch (...) {
        // Not made, or given up on: nothing to close here.
    }
}

std::unique_ptr<RtMidiOut> PendingMidiOut::take() {
    taken_ = true;
    if (!call_->wait(kServiceAnswerTimeout))
        throw MidiServiceSilent();
    if (result_->error)
        std::rethrow_exception(result_->error);
    std::unique_ptr<RtMidiOut> out = std::move(result_->out);
    out->setErrorCallback(recordReport, &session_);
    session_.blockingSend = sendBlocks(*out);
    if (result_->watch)
        session_.watch = std::move(result_->watch);
    return out;
}

bool PendingMidiOut::ready() {
    return call_->wait(std::chrono::milliseconds(0));
}

std::unique_ptr<RtMidiOut> createMidiOut(MidiSession& session, const char* clientName) {
    return PendingMidiOut(session, clientName).take();
}

bool listsJackBeside(RtMidiOut& out) {
    return out.getCurrentApi() == RtMidi::LINUX_ALSA;
}

std::string markedJackName(const std::string& name) {
    return name + kJackPortMark;
}

bool jackPortOf(const std::string& listed, std::string& name) {
    const std::string mark = kJackPortMark;
    if (listed.size() <= mark.size() ||
        listed.compare(listed.size() - mark.size(), mark.size(), mark) != 0)
        return false;
    name = listed.substr(0, listed.size() - mark.size());
    return true;
}

std::vector<std::string> listOutputPorts(RtMidiOut& out, RtMidiOut* jackBeside) {
    std::vector<std::string> names;
    const unsigned n = libraryCall([&] { return out.getPortCount(); });
    for (unsigned i = 0; i < n; ++i)
        names.push_back(libraryCall([&] { return out.getPortName(i); }));
    if (jackBeside) {
        const unsigned m = libraryCall([&] { return jackBeside->getPortCount(); });
        for (unsigned i = 0; i < m; ++i)
            names.push_back(
                markedJackName(libraryCall([&] { return jackBeside->getPortName(i); })));
    }
    return names;
}

std::string servicePortName(const std::string& listed) {
    std::string own;
    return jackPortOf(listed, own) ? own : listed;
}

std::unique_ptr<RtMidiOut> createJackMidiOut(MidiSession& session, const char* clientName) {
    try {
        return PendingMidiOut(session, clientName, true, true).take();
    } catch (const MidiFailure&) {
        return nullptr;
    }
}

MidiPresence midiPresence() {
    if (alsaSequencerPresent())
        return MidiPresence::Running;
    auto answers = std::make_shared<bool>(false);
    ServiceCall ask([answers] { *answers = jackServerAnswers(); });
    if (!ask.wait(kServiceAnswerTimeout))
        return MidiPresence::Silent;
    return *answers ? MidiPresence::Running : MidiPresence::Absent;
}

std::string noServiceReport() {
    std::string alsaSaid;
    alsaSequencerPresent(&alsaSaid);
    auto jackSaid = std::make_shared<std::string>();
    ServiceCall ask([jackSaid] { jackServerAnswers(jackSaid.get()); });
    const std::string jack = !ask.wait(kServiceAnswerTimeout) ? "it does not answer" : *jackSaid;
    const std::string alsa =
        std::string(kAlsaSequencerDevice) + (alsaSaid.empty() ? "" : ": " + alsaSaid);
    return std::string(kNoServiceText) + " Tried: the ALSA sequencer (" + alsa + "), JACK" +
           (jack.empty() ? "" : " (" + jack + ")") + ".";
}

bool watchService(RtMidiOut& out, MidiSession& owner) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    if (out.getCurrentApi() != RtMidi::UNIX_JACK)
        return false;
    if (session.watch && session.watch->alive())
        return true;
    std::shared_ptr<ServerWatch> watch = watchOf(out);
    if (!watch)
        return false;
    session.watch = std::move(watch);
    return true;
}

void openPortChecked(RtMidiOut& out, MidiSession& owner, unsigned number) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    session.ownPort.clear();
    session.connectedTo.clear();
    session.connectedId.clear();
    session.alsaPort.clear();
    session.alsaOwn.clear();
    const bool jack = out.getCurrentApi() == RtMidi::UNIX_JACK;
    if (jack && (!session.watch || !session.watch->alive())) {
        try {
            session.watch = sharedWatch();
        } catch (const std::runtime_error& e) {
            throw MidiFailure(e.what());
        }
    }
    const std::string dest = jack ? libraryCall([&] { return out.getPortName(number); }) : "";
    const std::vector<std::string> before =
        jack ? session.watch->connectionsOf(dest) : std::vector<std::string>();

    const bool alsa = out.getCurrentApi() == RtMidi::LINUX_ALSA;
    const std::string alsaDest =
        alsa ? libraryCall([&] { return out.getPortName(number); }) : "";
    const std::vector<std::string> alsaBefore =
        alsa ? alsaPortFacts(alsaDest, kMidiPortName).senders : std::vector<std::string>();

    session.reported = false;
    libraryCall([&] { out.openPort(number, kMidiPortName); });
    raiseReported(session);
    if (alsa) {
        // RtMidi subscribes its port as it opens it, but does not say which
        // port that is: the one new among the destination's senders.
        session.alsaOwn =
            newConnection(alsaBefore, alsaPortFacts(alsaDest, kMidiPortName).senders, true);
        if (session.alsaOwn.empty()) {
            libraryCall([&] { out.closePort(); });
            throw MidiFailure("MidiService: the output is not subscribed to " + alsaDest);
        }
        session.alsaPort = alsaDest;
    }
    if (!jack)
        return;
    // RtMidi does not say whether its connection was made, nor what its
    // client came to be called; the server's connections of the port tell.
    const Clock::time_point deadline = Clock::now() + kConnectionShowTime;
    for (;;) {
        session.ownPort = newConnection(before, session.watch->connectionsOf(dest));
        if (!session.ownPort.empty())
            break;
        if (Clock::now() >= deadline) {
            libraryCall([&] { out.closePort(); });
            throw MidiFailure("MidiService: the output is not connected to " + dest);
        }
        std::this_thread::sleep_for(kConnectionRetry);
    }
    session.connectedTo = dest;
    session.connectedId = session.watch->portIdentity(dest);
}

void openPortNamed(RtMidiOut& out, MidiSession& session, const std::string& name) {
    const std::vector<std::string> names = listOutputPorts(out);
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
        openPortChecked(out, session, static_cast<unsigned>(found - names.begin()));
        return;
    }
    throw MidiFailure("MidiService: no port is listed as " + name);
}

void closePortChecked(RtMidiOut& out, MidiSession& owner) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    letReceiverRead(session);
    libraryCall([&] { out.closePort(); });
    session.ownPort.clear();
    session.connectedTo.clear();
    session.connectedId.clear();
    session.alsaPort.clear();
    session.alsaOwn.clear();
}

std::size_t maxMessageSize(RtMidiOut& out) {
    switch (out.getCurrentApi()) {
    case RtMidi::UNIX_JACK:
        return kJackMaxMessage;
    case RtMidi::LINUX_ALSA:
        return kAlsaMaxMessage;
    default:
        return std::numeric_limits<std::size_t>::max();
    }
}

std::size_t portMaxMessage(RtMidiOut& out, const std::string& name) {
    const std::size_t backend = maxMessageSize(out);
    if (out.getCurrentApi() != RtMidi::LINUX_ALSA)
        return backend;
    return std::min(backend, alsaPortFacts(name, kMidiPortName).largest);
}

bool sendBlocks(RtMidiOut& out) {
    return out.getCurrentApi() == RtMidi::WINDOWS_MM;
}

void beginTransfer(MidiSession& owner) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    session.messagesSent = 0;
    session.messagesTaken = 0;
    session.bytesTaken = 0;
    session.droppedMessage = 0;
    // A message still in flight keeps the pace, but counts for its own transfer.
    session.inFlightEarlier = session.inFlight;
}

PortCheck checkPort(RtMidiOut& out, MidiSession& owner, const std::string& name) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    // A dead JACK server's ports stay listed: ask the watch first.
    if (session.watch && !session.watch->alive())
        return goneAfter(session);
    const std::vector<std::string> names = listOutputPorts(out);
    if (std::find(names.begin(), names.end(), name) == names.end())
        return goneAfter(session);
    bool shared = false;
    // ALSA: a receiver that restarted under its name and number, or a
    // patchbay that cut the subscription, is listed as before.
    bool alsaFull = false;
    if (!session.alsaPort.empty()) {
        const AlsaPortFacts facts = alsaPortFacts(name, kMidiPortName);
        if (session.alsaPort != name || std::find(facts.senders.begin(), facts.senders.end(),
                                                  session.alsaOwn) == facts.senders.end())
            return PortCheck::Gone;
        shared = !session.sharedPort && !othersAmong(facts.writers, session.alsaOwn).empty();
        alsaFull = facts.full;
    }
    if (session.watch && !session.ownPort.empty()) {
        // An instrument that restarted, or a patchbay that cut the
        // connection: listed as before, but what is sent no longer reaches
        // it. A new port under the old name is another port, even once
        // something has connected it to ours.
        const std::vector<std::string> peers = session.watch->connectionsOf(name);
        if (session.connectedTo != name ||
            session.watch->portIdentity(name) != session.connectedId ||
            std::find(peers.begin(), peers.end(), session.ownPort) == peers.end())
            return goneAfter(session);
        shared = !session.sharedPort && peers.size() > 1;
    }
    session.seenAt = Clock::now();
    if (shared) {
        // Its messages could land inside ours: what was taken before counts.
        if (session.inFlight && (session.watch ? drained(session) : !alsaFull))
            countTaken(session);
        return PortCheck::Shared;
    }
    if (!session.inFlight) {
        // A held server would keep the message in RtMidi's buffer and may
        // drop it as it resumes: it is handed over once the server runs again.
        if (session.watch && !session.watch->running()) {
            const Clock::time_point now = Clock::now();
            if (session.heldSince == Clock::time_point{})
                session.heldSince = now;
            return now - session.heldSince >= session.stallTimeout ? PortCheck::Stalled
                                                                   : PortCheck::Busy;
        }
        session.heldSince = {};
        return PortCheck::Ready;
    }
    // ALSA: a message that filled the receiving program's pool to the last
    // cell is lost with the pool if a notice comes before the program reads
    // it, and closing our port sends one: it is taken once the program reads.
    if (!session.watch && !alsaFull) {
        countTaken(session);
        return PortCheck::Ready;
    }
    if (session.watch && drained(session)) {
        countTaken(session);
        return PortCheck::Ready;
    }
    if (Clock::now() - session.handedOverAt >= session.stallTimeout)
        return PortCheck::Stalled;
    return PortCheck::Busy;
}

std::vector<std::string> otherSenders(const MidiSession& owner) {
    const MidiSessionState& session = MidiSessionAccess::of(owner);
    std::vector<std::string> others;
    if (!session.alsaPort.empty())
        return othersAmong(alsaPortFacts(session.alsaPort, kMidiPortName).writers,
                           session.alsaOwn);
    if (!session.watch || session.ownPort.empty())
        return others;
    for (const std::string& peer : session.watch->connectionsOf(session.connectedTo))
        if (peer != session.ownPort)
            others.push_back(peer);
    return others;
}

Clock::time_point earliestNextSend(const MidiSession& owner, std::chrono::milliseconds interval) {
    const MidiSessionState& session = MidiSessionAccess::of(owner);
    // The send returned once the message had gone (WinMM), or without a
    // watch the library delivered it during the call (ALSA drains in the
    // send): the gap counts from that return, so that a message sent late
    // does not shorten the gap after it.
    if (session.blockingSend || !session.watch)
        return session.handedOverAt == Clock::time_point{} ? Clock::time_point{}
                                                           : session.handedOverAt + interval;
    if (session.takenAt == Clock::time_point{})
        return {};
    return session.takenAt + interval - session.watch->period();
}

void sendChecked(RtMidiOut& out, MidiSession& owner, const std::vector<unsigned char>& message) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    // RtMidi reads the first byte unchecked and throws std::out_of_range.
    if (message.empty())
        throw MidiFailure("MidiService: empty message");
    if (message.size() > maxMessageSize(out))
        throw MidiFailure("MidiService: message too long for the MIDI service in use");
    // ALSA: RtMidi does not look at what its drain returns, and a message the
    // sequencer refuses stays in alsa-lib's buffer, ahead of every later one;
    // so the kernel's own rule is applied before it is handed over.
    if (!session.alsaPort.empty() &&
        message.size() > alsaPortFacts(session.alsaPort, kMidiPortName).room)
        throw MidiNotDelivered(session.messagesSent + 1,
                               "the receiving program has no room for it (it has stopped "
                               "reading)");
    session.reported = false;
    // Overruns from here on may touch the message; its cycle is the one
    // running once it is written.
    if (session.watch)
        session.sentAtXruns = session.watch->xruns();
    libraryCall([&] { out.sendMessage(&message); });
    session.handedOverAt = Clock::now();
    if (session.watch)
        session.sentAtCycle = session.watch->cycles();
    raiseReported(session);
    session.inFlight = true;
    session.inFlightEarlier = false;
    session.inFlightBytes = message.size();
    ++session.messagesSent;
}

void closeAndDelete(std::unique_ptr<RtMidiOut> out, MidiSession& owner) {
    MidiSessionState& session = MidiSessionAccess::of(owner);
    if (!out) {
        forgetPort(session);
        return;
    }
    ServerWatch* watch = session.watch.get();
    // ALSA drains on close; JACK's close waits for one process cycle but can
    // miss a message written while that cycle was running, so let the last
    // message leave the ring buffer first (no use waiting on a dead server).
    if (session.inFlight && out->getCurrentApi() == RtMidi::UNIX_JACK) {
        const auto deadline = session.handedOverAt + kJackDrainTime;
        auto settled = [&] { return watch && (!watch->alive() || drained(session)); };
        while (std::chrono::steady_clock::now() < deadline && !settled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    letReceiverRead(session);
    // A stopped JACK server answers no request, and closing a port or a client
    // waits for its answer: the objects are left as they are (kept reachable),
    // rather than the program hanging until someone resumes the server.
    if (watch && watch->alive()) {
        const unsigned long long before = watch->cycles();
        const auto deadline = std::chrono::steady_clock::now() + kJackDrainTime;
        while (watch->cycles() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (watch->cycles() == before) {
            // Never destroyed, not even at exit, where the same wait would come.
            // Ports closing on threads of their own may land here together.
            static auto* abandoned =
                new std::vector<std::pair<RtMidiOut*, std::shared_ptr<ServerWatch>>>;
            static std::mutex abandonedLock;
            const std::lock_guard<std::mutex> guard(abandonedLock);
            // The session goes with its owner; the object outlives it.
            out->setErrorCallback(ignoreReport, nullptr);
            abandoned->emplace_back(out.release(), std::move(session.watch));
            forgetPort(session);
            return;
        }
    }
    // One JACK client closes at a time in this process: PipeWire's JACK
    // library crashed, in a thread of its own, when several closed at once.
    static std::mutex closing;
    const std::lock_guard<std::mutex> guard(closing);
    out->closePort();
    out.reset();
    session.watch.reset();
    forgetPort(session);
}
