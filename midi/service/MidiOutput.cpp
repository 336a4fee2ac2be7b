// The owning MIDI output, built on the MIDI service layer's calls.

#include "midi/service/MidiOutput.h"

#include <RtMidi.h>

#include <utility>

// ---------------------------------------------------------------------------
// Implementation

MidiOutput::MidiOutput(const char* clientName) : out_(createMidiOut(session_, clientName)) {}

MidiOutput::~MidiOutput() {
    closeAndDelete(std::move(out_), session_);
}

std::vector<std::string> MidiOutput::portNames() {
    std::vector<std::string> names;
    const unsigned n = out_->getPortCount();
    for (unsigned i = 0; i < n; ++i)
        names.push_back(out_->getPortName(i));
    return names;
}

std::size_t MidiOutput::maxMessageSize() {
    return ::maxMessageSize(*out_);
}

std::size_t MidiOutput::portMaxMessage(const std::string& name) {
    return ::portMaxMessage(*out_, name);
}

std::string MidiOutput::portIdentity(const std::string& name) {
    if (!watchService(*out_, session_))
        return "";
    return session_.watch->portIdentity(name);
}

void MidiOutput::openNamed(const std::string& name) {
    openPortNamed(*out_, session_, name);
}

PortCheck MidiOutput::check(const std::string& name) {
    return checkPort(*out_, session_, name);
}

void MidiOutput::send(const std::vector<unsigned char>& message) {
    sendChecked(*out_, session_, message);
}
