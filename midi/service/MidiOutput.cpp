// The owning MIDI output, built on the MIDI service layer's calls.

#include "midi/service/MidiOutput.h"

#include <RtMidi.h>

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------------------
// Implementation

MidiOutput::MidiOutput(const char* clientName)
    : clientName_(clientName), out_(createMidiOut(session_, clientName)) {}

// Leaves out_ null until awaitMade() fills it; the other methods dereference out_ without a test,
// hence the order asked of callers.
MidiOutput::MidiOutput(const char* clientName, Started)
    : clientName_(clientName),
      pending_(std::make_unique<PendingMidiOut>(session_, clientName, true)) {}

std::unique_ptr<MidiOutput> MidiOutput::start(const char* clientName) {
    // The constructor is private, out of make_unique's reach.
    return std::unique_ptr<MidiOutput>(new MidiOutput(clientName, Started{}));
}

void MidiOutput::awaitMade() {
    if (!pending_)
        return;
    // Emptied before take(), which may throw: a second awaitMade() then returns at once, with out_
    // still null.
    const std::unique_ptr<PendingMidiOut> pending = std::move(pending_);
    out_ = pending->take();
}

MidiOutput::~MidiOutput() {
    // What is still being made is closed once made, into its session.
    pending_.reset();
    // The look works on jackSession_, so it is dropped before the object of that session is
    // closed.
    jackLook_.reset();
    closeAndDelete(std::move(jack_), jackSession_);
    closeAndDelete(std::move(out_), session_);
}

RtMidiOut* MidiOutput::jack() {
    // Tried once: the flag is set before the making, so a server that was not there is not asked
    // for again at each question. Later finds come through lookForJackBeside.
    if (!jackAsked_ && listsJackBeside(*out_)) {
        jackAsked_ = true;
        jackLookedAt_ = std::chrono::steady_clock::now();
        jack_ = createJackMidiOut(jackSession_, clientName_.c_str());
    }
    return jack_.get();
}

namespace {

// A session with no watch counts as not alive here.
bool watchedAlive(const MidiSession& session) {
    const std::shared_ptr<ServerWatch>& watch = session.serverWatch();
    return watch && watch->alive();
}

} // namespace

std::vector<std::string> MidiOutput::portNames() {
    // A server beside the sequencer that has gone lists nothing true: its
    // object is not asked.
    RtMidiOut* beside = jack();
    return listOutputPorts(*out_, beside && watchedAlive(jackSession_) ? beside : nullptr);
}

bool MidiOutput::watch() {
    return watchService(*out_, session_);
}

ServerWatch* MidiOutput::jackWatch() {
    // jack() runs first and may make the object, so the session is chosen by what is there after
    // the attempt.
    return (jack() ? jackSession_ : session_).serverWatch().get();
}

bool MidiOutput::serverless() const {
    // RtMidi's JACK output makes its two ring buffers anew at every question
    // it is asked with no server, and never frees the earlier ones.
    return current().getCurrentApi() == RtMidi::UNIX_JACK && !watchedAlive(session());
}

bool MidiOutput::serverGone() const {
    // Unlike in serverless(), a server that was never watched does not count as gone.
    return session_.serverWatch() && !session_.serverWatch()->alive();
}

bool MidiOutput::dropJackIfGone() {
    if (!jack_ || watchedAlive(jackSession_))
        return false;
    // onJack_ must be cleared before jack_ goes, as current() dereferences jack_ whenever it is
    // set.
    if (onJack_) {
        closePortChecked(*jack_, jackSession_);
        onJack_ = false;
    }
    closeAndDelete(std::move(jack_), jackSession_);
    return true;
}

bool MidiOutput::lookForJackBeside(std::chrono::steady_clock::duration interval) {
    if (jack_ || !out_ || !listsJackBeside(*out_))
        return false;
    // One found here is the only one: none is made at a later question.
    jackAsked_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (!jackLook_) {
        // Counted from the start of the last look, not its end. With an interval of 5 s, a look
        // begun at 0 s that fails at 2 s is followed by the next from 5 s on. The call that begins
        // a look returns false; later calls collect it.
        if (now - jackLookedAt_ >= interval) {
            jackLookedAt_ = now;
            jackLook_ =
                std::make_unique<PendingMidiOut>(jackSession_, clientName_.c_str(), true, true);
        }
        return false;
    }
    // A server that holds the look holds only its thread.
    if (!jackLook_->ready())
        return false;
    // Taken out of jackLook_ first, so that a failed look leaves room for the next one.
    const std::unique_ptr<PendingMidiOut> look = std::move(jackLook_);
    try {
        jack_ = look->take();
    } catch (const std::exception&) {
        return false; // none answered: looked for again later
    }
    return true;
}

std::size_t MidiOutput::maxMessageSize() {
    // The leading :: names the layer's free function, not this method. With limits of 65536 and
    // 4096 the result is 4096, as the message may go to either service.
    std::size_t largest = ::maxMessageSize(*out_);
    if (RtMidiOut* beside = jack())
        largest = std::min(largest, ::maxMessageSize(*beside));
    return largest;
}

std::size_t MidiOutput::portMaxMessage(const std::string& name) {
    std::string own;
    // jack() comes last, so a server is asked for only when the name is one of JACK's, and jack_
    // is not null inside.
    if (listsJackBeside(*out_) && jackPortOf(name, own) && jack())
        return ::portMaxMessage(*jack_, own);
    return ::portMaxMessage(*out_, name);
}

std::string MidiOutput::portIdentity(const std::string& name) {
    // Must come before serverWatch() is dereferenced: without a watch the pointer may be null.
    if (!watchService(*out_, session_))
        return "";
    return session_.serverWatch()->portIdentity(name);
}

void MidiOutput::setStallTimeout(std::chrono::milliseconds timeout) {
    // Both sessions are set even while no JACK object exists, so one found later has the same
    // settings.
    session_.setStallTimeout(timeout);
    jackSession_.setStallTimeout(timeout);
}

void MidiOutput::setSharedPort(bool letBe) {
    session_.setSharedPort(letBe);
    jackSession_.setSharedPort(letBe);
}

void MidiOutput::openNamed(const std::string& name) {
    std::string own;
    // The JACK port opened before is closed whichever service the new name is on, so the two
    // services do not both keep a port open.
    if (onJack_) {
        closePortChecked(*jack_, jackSession_);
        onJack_ = false;
    }
    if (listsJackBeside(*out_) && jackPortOf(name, own) && jack()) {
        closePortChecked(*out_, session_);
        // Set before the open, which may throw: current() and inUse() then already mean the JACK
        // server, and a later close() goes there.
        onJack_ = true;
        openPortNamed(*jack_, jackSession_, own);
        return;
    }
    // Also reached for a JACK name when no JACK object could be had; the full listed name is then
    // looked for on the output's own service.
    openPortNamed(*out_, session_, name);
}

PortCheck MidiOutput::check(const std::string& name) {
    std::string own;
    // onJack_ implies that jack_ exists, so checking does not make an object as jack() might.
    if (onJack_ && jackPortOf(name, own))
        return checkPort(*jack_, jackSession_, own);
    return checkPort(current(), inUse(), name);
}

bool MidiOutput::isJackPort(const std::string& name) const {
    std::string own;
    return listsJackBeside(*out_) && jackPortOf(name, own);
}

void MidiOutput::close() {
    // onJack_ stays as it was, so session() still gives the counts of the port just closed.
    closePortChecked(current(), inUse());
}

void MidiOutput::beginTransfer() {
    ::beginTransfer(inUse());
}

void MidiOutput::send(const std::vector<unsigned char>& message) {
    // Object and session are both picked by onJack_, so they belong to the same service.
    sendChecked(current(), inUse(), message);
}

bool MidiOutput::sendBlocks() const {
    return ::sendBlocks(current());
}
