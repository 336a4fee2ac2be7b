#include "midi/MidiService.h"

#include <RtMidi.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Keeps what the library reports; with a callback set it no longer prints
// warnings nor throws its errors, so the checked calls raise them instead.
void recordReport(RtMidiError::Type, const std::string& text, void* userData) {
    auto* session = static_cast<MidiSession*>(userData);
    session->reported = true;
    session->reportText = text;
}

// Raises what the library reported during the call just made, if anything.
void raiseReported(const MidiSession& session) {
    if (session.reported)
        throw RtMidiError(session.reportText, RtMidiError::DRIVER_ERROR);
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

// True when the server has run a whole process cycle since the session's last
// send: the cycle during which the message was written may have run RtMidi's
// callback already; the one after it started later and emptied the buffer.
bool drained(const MidiSession& session) {
    return !session.sentAny || session.watch->cycles() >= session.sentAtCycle + 2;
}

// Creates an output object for `api`, or returns null when it cannot be created.
std::unique_ptr<RtMidiOut> tryCreate(RtMidi::Api api) {
    try {
        return std::make_unique<RtMidiOut>(api, kMidiClientName);
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

RtMidiOut* createMidiOut(MidiSession& session) {
    // RtMidi tries ALSA first and gives up at the first backend that throws
    // (ALSA without a sequencer, after printing its errors), so without a
    // sequencer, and whenever its own choice fails, the backends are tried here.
    const bool alsa = alsaSequencerPresent();
    std::unique_ptr<RtMidiOut> out = alsa ? tryCreate(RtMidi::UNSPECIFIED) : nullptr;
    if (!out) {
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        for (RtMidi::Api api : apis) {
            if (api == RtMidi::LINUX_ALSA && !alsa)
                continue;
            std::unique_ptr<RtMidiOut> candidate = tryCreate(api);
            if (!candidate)
                continue;
            const bool hasPorts = candidate->getPortCount() > 0;
            if (!out || hasPorts)
                out = std::move(candidate);
            if (hasPorts)
                break;
        }
    }
    if (!out)
        throw RtMidiError("MidiService: no MIDI backend can be started",
                          RtMidiError::NO_DEVICES_FOUND);
    out->setErrorCallback(recordReport, &session);
    return out.release();
}

void openPortChecked(RtMidiOut& out, MidiSession& session, unsigned number) {
    session.reported = false;
    out.openPort(number, kMidiPortName);
    raiseReported(session);
    if (out.getCurrentApi() == RtMidi::UNIX_JACK && !session.watch) {
        try {
            session.watch = sharedWatch();
        } catch (const std::runtime_error& e) {
            out.closePort();
            throw RtMidiError(e.what(), RtMidiError::DRIVER_ERROR);
        }
    }
}

std::size_t maxMessageSize(RtMidiOut& out) {
    return out.getCurrentApi() == RtMidi::UNIX_JACK ? kJackMaxMessage
                                                    : std::numeric_limits<std::size_t>::max();
}

PortCheck checkPort(RtMidiOut& out, const MidiSession& session, const std::string& name) {
    // A dead JACK server's ports stay listed: ask the watch first.
    if (session.watch && !session.watch->alive())
        return PortCheck::Gone;
    bool listed = false;
    const unsigned n = out.getPortCount();
    for (unsigned i = 0; i < n && !listed; ++i)
        listed = out.getPortName(i) == name;
    if (!listed)
        return PortCheck::Gone;
    if (session.watch && !drained(session))
        return PortCheck::Busy;
    return PortCheck::Ready;
}

void sendChecked(RtMidiOut& out, MidiSession& session, const std::vector<unsigned char>& message) {
    // RtMidi reads the first byte unchecked and throws std::out_of_range.
    if (message.empty())
        throw RtMidiError("MidiService: empty message", RtMidiError::INVALID_PARAMETER);
    if (message.size() > maxMessageSize(out))
        throw RtMidiError("MidiService: message too long for JACK", RtMidiError::INVALID_PARAMETER);
    session.reported = false;
    out.sendMessage(&message);
    session.sentAny = true;
    session.lastSend = std::chrono::steady_clock::now();
    if (session.watch)
        session.sentAtCycle = session.watch->cycles();
    raiseReported(session);
}

void closeAndDelete(RtMidiOut* out, MidiSession& session) {
    if (!out)
        return;
    ServerWatch* watch = session.watch.get();
    // ALSA drains on close; JACK's close waits for one process cycle but can
    // miss a message written while that cycle was running, so let the last
    // message leave the ring buffer first (no use waiting on a dead server).
    if (session.sentAny && out->getCurrentApi() == RtMidi::UNIX_JACK) {
        const auto deadline = session.lastSend + kJackDrainTime;
        auto settled = [&] { return watch && (!watch->alive() || drained(session)); };
        while (std::chrono::steady_clock::now() < deadline && !settled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
            abandoned->emplace_back(out, std::move(session.watch));
            return;
        }
    }
    out->closePort();
    delete out;
    session.watch.reset();
}
