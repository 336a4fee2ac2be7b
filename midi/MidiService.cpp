#include "midi/MidiService.h"

#include <RtMidi.h>

#include <memory>
#include <thread>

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
    // RtMidi gives up at the first backend that throws (ALSA without a
    // sequencer), so the other backends are tried here.
    std::unique_ptr<RtMidiOut> out = tryCreate(RtMidi::UNSPECIFIED);
    if (!out) {
        std::vector<RtMidi::Api> apis;
        RtMidi::getCompiledApi(apis);
        for (RtMidi::Api api : apis) {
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
}

void sendChecked(RtMidiOut& out, MidiSession& session, const std::vector<unsigned char>& message) {
    // RtMidi reads the first byte unchecked and throws std::out_of_range.
    if (message.empty())
        throw RtMidiError("MidiService: empty message", RtMidiError::INVALID_PARAMETER);
    if (out.getCurrentApi() == RtMidi::UNIX_JACK && message.size() > kJackMaxMessage)
        throw RtMidiError("MidiService: message too long for JACK", RtMidiError::INVALID_PARAMETER);
    session.reported = false;
    out.sendMessage(&message);
    session.sentAny = true;
    session.lastSend = std::chrono::steady_clock::now();
    raiseReported(session);
}

void closeAndDelete(RtMidiOut* out, const MidiSession& session) {
    if (!out)
        return;
    // ALSA drains on close; JACK's close waits for one process cycle but can
    // miss a message written while that cycle was running, so let the last
    // message leave the ring buffer first.
    if (session.sentAny && out->getCurrentApi() == RtMidi::UNIX_JACK) {
        const auto drained = session.lastSend + kJackDrainTime;
        if (std::chrono::steady_clock::now() < drained)
            std::this_thread::sleep_until(drained);
    }
    out->closePort();
    delete out;
}
