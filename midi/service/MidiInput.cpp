// The MIDI input, for the instrument's answers.

#include "midi/service/MidiInput.h"

#include <RtMidi.h>

#include "midi/service/LibraryCall.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Keeps the library's first error; warnings (a port name reused) say nothing
// about whether the port listens.
void keepError(RtMidiError::Type type, const std::string& text, void* problem) {
    // `problem` is the address of the owning MidiInput's problem_, handed over with
    // setErrorCallback.
    auto& kept = *static_cast<std::string*>(problem);
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING && kept.empty())
        kept = text;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

MidiInput::MidiInput(const char* clientName, const MidiOutput& beside,
                     const std::string& output) {
    // The name decides before what is open: current() stays the sequencer's object until a JACK
    // port is opened.
    const RtMidi::Api api =
        beside.isJackPort(output) ? RtMidi::UNIX_JACK : beside.current().getCurrentApi();
    try {
        in_ = std::make_unique<RtMidiIn>(api, clientName);
    } catch (const RtMidiError& e) {
        throw MidiFailure("Unable to make the MIDI input: " + e.getMessage());
    }
    // From here on the library reports its errors to keepError instead of throwing them; those of
    // the construction above still come as exceptions.
    in_->setErrorCallback(keepError, &problem_);
}

MidiInput::~MidiInput() {
    // Closed while problem_ still lives: declared after in_, it is destroyed before it, and the
    // callback writes to it.
    close();
}

std::vector<std::string> MidiInput::portNames() {
    std::vector<std::string> names;
    // A name's place in the list is the library's port number, which openNamed opens by.
    const unsigned n = libraryCall([&] { return in_->getPortCount(); });
    for (unsigned i = 0; i < n; ++i)
        names.push_back(libraryCall([&] { return in_->getPortName(i); }));
    return names;
}

void MidiInput::openNamed(const std::string& name) {
    const std::vector<std::string> names = portNames();
    for (unsigned i = 0; i < names.size(); ++i) {
        if (names[i] != name)
            continue;
        // SysEx kept; the clock and active sensing, which some instruments
        // send all the time, dropped.
        libraryCall([&] {
            in_->ignoreTypes(false, true, true);
            in_->openPort(i, "identify");
        });
        // With the callback set, a failed open can return normally and show only here. problem_ is
        // not cleared, so an error kept earlier counts too.
        if (!problem_.empty())
            throw MidiFailure("Unable to open MIDI Input port: " + problem_);
        return;
    }
    throw MidiFailure("Unable to open MIDI Input port: no port is named " + name);
}

bool MidiInput::next(std::vector<unsigned char>& message) {
    // getMessage does not wait; it leaves `message` empty when nothing is queued, so its earlier
    // contents are lost.
    libraryCall([&] { in_->getMessage(&message); });
    return !message.empty();
}

void MidiInput::close() {
    if (in_ && in_->isPortOpen())
        in_->closePort();
}
