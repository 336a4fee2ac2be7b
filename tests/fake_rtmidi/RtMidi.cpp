/*
 * Plays the part of a MIDI output library for tests, with no device behind it. The output object's
 * calls look up in one shared State which ports exist and which calls are to fail, and log there
 * what the program did. The fakemidi functions let a test set up that State, change it while a
 * program runs and read the log afterwards. Scripted failures go through error(), which may
 * return, so its callers leave by themselves after it. One recursive lock orders calls from
 * several threads.
 */
#include "RtMidi.h"

#include <iostream>
#include <iterator>
#include <thread>

// ---------------------------------------------------------------------------
// fakemidi

namespace fakemidi {

// Built on first use, so it is ready even for callers that run during static initialisation. The
// language makes only its construction thread-safe; its members rely on callLock().
State& state() {
    static State s;
    return s;
}

// Recursive because holders call others that take it again: reregister() calls disconnect() and
// connect(), and an onSend hook runs while sendMessage() holds it.
std::recursive_mutex& callLock() {
    static std::recursive_mutex lock;
    return lock;
}

void reset() {
    // Objects may outlive a test: their count and their own ports' names stay.
    const int live = state().live;
    // Keeping the count keeps port names unique: if object 1 outlives the reset, the next one is
    // still "fake client 2", so closing one does not cut the other's connections.
    const int created = state().createdObjects;
    state() = State();
    state().live = live;
    state().createdObjects = created;
}

void setPorts(const std::vector<std::string>& names) {
    // Replaces the whole list of the default backend; connections to names no longer in it stay.
    state().ports[state().defaultApi] = names;
}

void changePorts(const std::vector<std::string>& names) {
    // Held over both steps, so another thread that reads under the lock sees the new names and the
    // new notice count together.
    const std::lock_guard<std::recursive_mutex> guard(callLock());
    setPorts(names);
    ++state().portChanges;
}

int sendsUnderway() {
    const std::lock_guard<std::recursive_mutex> guard(callLock());
    return state().sendsUnderway;
}

// The server tells of a change now, with the cycles run so far before it.
void tellChange() {
    state().changeTold = true;
    state().changeCycle = state().cycles;
}

void disconnect(const std::string& name) {
    const std::lock_guard<std::recursive_mutex> guard(callLock());
    // The change is told even when no connection goes to this port.
    tellChange();
    auto& connections = state().connections;
    // The set is ordered by sender first, so the entries for one receiver lie scattered and all
    // must be looked at. erase() returns the next entry, which keeps the loop valid.
    for (auto it = connections.begin(); it != connections.end();)
        it = it->second == name ? connections.erase(it) : std::next(it);
}

void reregister(const std::string& name, bool reconnected) {
    const std::lock_guard<std::recursive_mutex> guard(callLock());
    std::vector<std::string> senders;
    for (const auto& c : state().connections)
        if (c.second == name)
            senders.push_back(c.first);
    // The senders had to be gathered before this, since it erases the entries they are read from.
    disconnect(name);
    ++state().registrations[name];
    // Two notices: one for the port that goes, one for the port that comes.
    state().portChanges += 2;
    if (reconnected)
        for (const std::string& from : senders)
            connect(from, name);
}

void connect(const std::string& from, const std::string& to) {
    const std::lock_guard<std::recursive_mutex> guard(callLock());
    // A set holds a pair once, so connecting twice changes nothing. No change is told and no
    // notice counted here.
    state().connections.insert({from, to});
}

std::vector<Call> callsOf(Call::Kind kind) {
    std::vector<Call> out;
    for (const Call& c : state().calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

} // namespace fakemidi

// ---------------------------------------------------------------------------
// RtMidi

void RtMidi::getCompiledApi(std::vector<Api>& apis) {
    apis = fakemidi::state().compiledApis;
}

// ---------------------------------------------------------------------------
// RtMidiOut

RtMidiOut::RtMidiOut(RtMidi::Api api, const std::string& clientName) {
    // Outside the lock: a stopped server holds only the one waiting on it.
    std::this_thread::sleep_for(fakemidi::state().createDelay);
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    fakemidi::State& s = fakemidi::state();
    // The number is used up even when creation fails below: after two objects, a failed third
    // takes 3 and the next gets 4.
    ownPort_ = "fake client " + std::to_string(++s.createdObjects) + ":RtMidi Output";
    api_ = api == RtMidi::UNSPECIFIED ? s.defaultApi : api;
    // Thrown before `live` goes up and before the call is logged. No destructor runs for an object
    // whose constructor threw, so the count stays balanced.
    if (s.failingApis.count(api_))
        throw RtMidiError("fake: cannot create the output object", RtMidiError::DRIVER_ERROR);
    ++s.live;
    fakemidi::Call c;
    c.kind = fakemidi::Call::Create;
    c.api = api_;
    c.clientName = clientName;
    s.calls.push_back(c);
}

RtMidiOut::~RtMidiOut() {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    fakemidi::State& s = fakemidi::state();
    --s.live;
    // Destroying an open object drops its connections without logging a Close; wasOpen in the
    // Destroy entry shows that it was open.
    for (auto it = s.connections.begin(); it != s.connections.end();)
        it = it->first == ownPort_ ? s.connections.erase(it) : std::next(it);
    fakemidi::Call c;
    c.kind = fakemidi::Call::Destroy;
    c.api = api_;
    c.wasOpen = open_;
    s.calls.push_back(c);
}

unsigned int RtMidiOut::getPortCount() {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    // Counted before the failure check, so failed queries count too.
    ++fakemidi::state().portCountsAsked;
    if (fakemidi::state().failingPortCounts.count(api_)) {
        error(RtMidiError::DRIVER_ERROR, fakemidi::kFailedPortCount);
        // Reached only with a callback set, since error() throws a driver error otherwise.
        return 0;
    }
    return static_cast<unsigned>(fakemidi::state().ports[api_].size());
}

std::string RtMidiOut::getPortName(unsigned int portNumber) {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    const std::vector<std::string>& names = fakemidi::state().ports[api_];
    // With two ports, 0 and 1 are valid and 2 gives the warning and an empty name.
    if (portNumber >= names.size()) {
        error(RtMidiError::WARNING, "fake: getPortName: invalid port number");
        return std::string();
    }
    return names[portNumber];
}

void RtMidiOut::openPort(unsigned int portNumber, const std::string& portName) {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    fakemidi::State& s = fakemidi::state();
    fakemidi::Call c;
    c.kind = fakemidi::Call::Open;
    c.api = api_;
    c.port = portNumber;
    c.portName = portName;
    // Logged before the checks, so refused opens show up in the calls as well.
    s.calls.push_back(c);
    if (open_) {
        error(RtMidiError::WARNING, "fake: openPort: a port is already open");
        return;
    }
    if (s.failingOpens.count(portNumber) || portNumber >= s.ports[api_].size()) {
        error(RtMidiError::DRIVER_ERROR, "fake: openPort: cannot open");
        return;
    }
    // Set before the warning below, so an open that only warns leaves the port open and connected.
    // With connectFails the port counts as open but has no connection.
    open_ = true;
    if (!s.connectFails)
        s.connections.insert({ownPort_, s.ports[api_][portNumber]});
    if (s.warningOpens.count(portNumber))
        error(RtMidiError::WARNING, "fake: openPort: the port number is invalid");
}

void RtMidiOut::closePort() {
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    fakemidi::Call c;
    c.kind = fakemidi::Call::Close;
    c.api = api_;
    // Read before open_ is cleared; closing a closed port is logged too, with false.
    c.wasOpen = open_;
    fakemidi::State& s = fakemidi::state();
    s.calls.push_back(c);
    open_ = false;
    for (auto it = s.connections.begin(); it != s.connections.end();)
        it = it->first == ownPort_ ? s.connections.erase(it) : std::next(it);
}

void RtMidiOut::sendMessage(const std::vector<unsigned char>* message) {
    using Clock = std::chrono::steady_clock;
    std::chrono::milliseconds hold{0};
    Clock::time_point began;
    {
        const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
        // Read once into a local, so the count raised here is lowered again below even if a test
        // changes sendTime during the wait.
        hold = fakemidi::state().sendTime;
        if (hold.count() > 0) {
            ++fakemidi::state().sendsUnderway;
            began = Clock::now();
        }
    }
    if (hold.count() > 0)
        std::this_thread::sleep_for(hold);
    const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
    fakemidi::State& s = fakemidi::state();
    if (hold.count() > 0) {
        --s.sendsUnderway;
        // Appended as each send returns, so overlapping sends lie in the order they finished.
        s.sendSpans.emplace_back(began, Clock::now());
    }
    // RtMidi itself reads the first byte with at(0).
    (void)message->at(0);
    // Taken after the wait, and used up by failing sends too: when send 2 fails, its retry is send
    // 3. An empty message has already thrown above and takes no index.
    const std::size_t index = s.sends++;
    if (s.failingSends.count(index)) {
        error(RtMidiError::DRIVER_ERROR, "fake: sendMessage: failed");
        return;
    }
    if (s.warningSends.count(index)) {
        error(RtMidiError::WARNING, "fake: sendMessage: error sending MIDI message to port.");
        return;
    }
    s.stream.insert(s.stream.end(), message->begin(), message->end());
    if (s.recordSends) {
        fakemidi::Call c;
        c.kind = fakemidi::Call::Send;
        c.api = api_;
        c.bytes = *message;
        s.calls.push_back(c);
    }
    // Runs last, so the hook finds this message in the stream, and on the sending thread with the
    // lock held, so other threads wait until it returns.
    if (s.onSend)
        s.onSend();
}

void RtMidiOut::setErrorCallback(RtMidiErrorCallback callback, void* userData) {
    callback_ = callback;
    userData_ = userData;
}

void RtMidiOut::error(RtMidiError::Type type, const std::string& text) {
    // With a callback set nothing is thrown, whatever the type, and the caller goes on after
    // error().
    if (callback_) {
        callback_(type, text, userData_);
        return;
    }
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
        std::cerr << text << '\n';
        return;
    }
    throw RtMidiError(text, type);
}
