// The owning MIDI output, built on the MIDI service layer's calls.

#include "midi/service/MidiOutput.h"

#include <RtMidi.h>

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------------------
// Implementation

MidiOutput::MidiOutput(const char* clientName)
    : clientName_(clientName), out_(createMidiOut(session_, clientName)) {}

MidiOutput::~MidiOutput() {
    closeAndDelete(std::move(jack_), jackSession_);
    closeAndDelete(std::move(out_), session_);
}

RtMidiOut* MidiOutput::jack() {
    if (!jackAsked_ && listsJackBeside(*out_)) {
        jackAsked_ = true;
        jack_ = createJackMidiOut(jackSession_, clientName_.c_str());
    }
    return jack_.get();
}

std::vector<std::string> MidiOutput::portNames() {
    return listOutputPorts(*out_, jack());
}

std::size_t MidiOutput::maxMessageSize() {
    std::size_t largest = ::maxMessageSize(*out_);
    if (RtMidiOut* beside = jack())
        largest = std::min(largest, ::maxMessageSize(*beside));
    return largest;
}

std::size_t MidiOutput::portMaxMessage(const std::string& name) {
    std::string own;
    if (listsJackBeside(*out_) && jackPortOf(name, own) && jack())
        return ::portMaxMessage(*jack_, own);
    return ::portMaxMessage(*out_, name);
}

std::string MidiOutput::portIdentity(const std::string& name) {
    if (!watchService(*out_, session_))
        return "";
    return session_.serverWatch()->portIdentity(name);
}

void MidiOutput::setStallTimeout(std::chrono::milliseconds timeout) {
    session_.setStallTimeout(timeout);
    jackSession_.setStallTimeout(timeout);
}

void MidiOutput::setSharedPort(bool letBe) {
    session_.setSharedPort(letBe);
    jackSession_.setSharedPort(letBe);
}

void MidiOutput::openNamed(const std::string& name) {
    std::string own;
    if (onJack_) {
        closePortChecked(*jack_, jackSession_);
        onJack_ = false;
    }
    if (listsJackBeside(*out_) && jackPortOf(name, own) && jack()) {
        closePortChecked(*out_, session_);
        onJack_ = true;
        openPortNamed(*jack_, jackSession_, own);
        return;
    }
    openPortNamed(*out_, session_, name);
}

PortCheck MidiOutput::check(const std::string& name) {
    std::string own;
    if (onJack_ && jackPortOf(name, own))
        return checkPort(*jack_, jackSession_, own);
    return checkPort(current(), onJack_ ? jackSession_ : session_, name);
}

bool MidiOutput::isJackPort(const std::string& name) const {
    std::string own;
    return listsJackBeside(*out_) && jackPortOf(name, own);
}

void MidiOutput::send(const std::vector<unsigned char>& message) {
    sendChecked(current(), onJack_ ? jackSession_ : session_, message);
}
