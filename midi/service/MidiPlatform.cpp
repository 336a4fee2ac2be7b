#include "midi/service/MidiPlatform.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The watch's client name; it registers no port, so no port list shows it.
constexpr char kWatchClientName[] = "Orvik port watch";

// The client that asks whether a server runs, and leaves at once.
constexpr char kProbeClientName[] = "Orvik service probe";

// Cycles whose start is remembered: some 20 s at 256 frames and 48 kHz, far
// longer than any caller looks back.
constexpr std::size_t kCycleTimes = 4096;

// Changes whose time is remembered: more than a restart and a patchbay make
// between two looks.
constexpr std::size_t kChangeTimes = 256;

// What libjack's status of a failed open says, in words: the first reason
// it names.
std::string jackStatusText(jack_status_t status) {
    if (status & JackServerFailed)
        return "no server is running";
    if (status & JackShmFailure)
        return "its shared memory cannot be reached";
    if (status & JackVersionError)
        return "the server speaks another protocol version";
    if (status & JackServerError)
        return "the server refused the client";
    return "it failed (status " + std::to_string(static_cast<unsigned>(status)) + ")";
}

// Where libjack's words go (see routeJackMessages), and how many quiet
// questions are under way, during which they go nowhere.
std::atomic<void (*)(const char*)> jackReport{nullptr};
std::atomic<int> quietQuestions{0};

void reportJackText(const char* text) {
    void (*report)(const char*) = jackReport.load();
    if (report && quietQuestions.load() == 0)
        report(text);
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool alsaSequencerPresent(std::string* said) {
    if (access(kAlsaSequencerDevice, F_OK) == 0)
        return true;
    if (said)
        *said = std::strerror(errno);
    return false;
}

bool jackServerAnswers(std::string* said) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kProbeClientName, JackNoStartServer, &status);
    if (!client) {
        if (said)
            *said = jackStatusText(status);
        return false;
    }
    jack_client_close(client);
    return true;
}

bool jackServerAnswersQuietly() {
    ++quietQuestions;
    const bool answers = jackServerAnswers();
    --quietQuestions;
    return answers;
}

void routeJackMessages(void (*report)(const char* text)) {
    jackReport.store(report);
    jack_set_error_function(reportJackText);
    jack_set_info_function(reportJackText);
}

struct ServerWatch::State {
    jack_client_t* client = nullptr;
    std::atomic<bool> shutDown{false};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> xruns{0};
    std::atomic<std::uint64_t> portChanges{0};
    // When the server told of its last few changes, oldest first; and how
    // many times a port of each name has been unregistered: jackd gives a
    // port registered again the slot, and so the UUID, of the one before.
    std::mutex changesLock;
    std::deque<std::chrono::steady_clock::time_point> changesTold;
    std::map<std::string, unsigned long long> removals;
    void told() {
        const std::lock_guard<std::mutex> guard(changesLock);
        changesTold.push_back(std::chrono::steady_clock::now());
        if (changesTold.size() > kChangeTimes)
            changesTold.pop_front();
    }
    // Slot n % kCycleTimes: cycle n's number, cleared before its start time
    // and overrun count are written and set after them (all in one order), so
    // a reader that sees the number before and after has a matching set.
    struct CycleTime {
        std::atomic<std::uint64_t> cycle{0};
        std::atomic<std::int64_t> startNs{0};
        std::atomic<std::uint64_t> xruns{0};
    };
    std::array<CycleTime, kCycleTimes> cycleTimes;

    // JACK's process thread, once per cycle.
    static int onProcess(jack_nframes_t, void* arg) {
        auto* state = static_cast<State*>(arg);
        const std::uint64_t n = state->cycles.load(std::memory_order_relaxed) + 1;
        CycleTime& slot = state->cycleTimes[n % kCycleTimes];
        slot.cycle.store(0);
        slot.startNs.store(nowNs());
        slot.xruns.store(state->xruns.load());
        slot.cycle.store(n);
        state->cycles.store(n, std::memory_order_release);
        return 0;
    }
    // JACK's thread, when the server missed a deadline.
    static int onXrun(void* arg) {
        static_cast<State*>(arg)->xruns.fetch_add(1, std::memory_order_release);
        return 0;
    }
    // JACK's thread, when a port is registered or unregistered, or renamed:
    // counted, with the name of one that goes; the list is read on the GUI
    // thread.
    static void onPortRegistration(jack_port_id_t id, int registered, void* arg) {
        auto* state = static_cast<State*>(arg);
        if (!registered) {
            // Told before the port's slot is freed: its name still reads.
            jack_port_t* port = jack_port_by_id(state->client, id);
            const char* name = port ? jack_port_name(port) : nullptr;
            if (name) {
                const std::lock_guard<std::mutex> guard(state->changesLock);
                ++state->removals[name];
            }
        }
        state->told();
        state->portChanges.fetch_add(1, std::memory_order_release);
    }
    static void onPortRename(jack_port_id_t, const char*, const char*, void* arg) {
        auto* state = static_cast<State*>(arg);
        state->told();
        state->portChanges.fetch_add(1, std::memory_order_release);
    }
    // JACK's thread, when two ports are connected or disconnected.
    static void onConnect(jack_port_id_t, jack_port_id_t, int, void* arg) {
        static_cast<State*>(arg)->told();
    }
    // JACK's thread, when the server goes away or throws the client out.
    static void onInfoShutdown(jack_status_t, const char*, void* arg) { onShutdown(arg); }
    static void onShutdown(void* arg) {
        auto* state = static_cast<State*>(arg);
        state->told();
        state->shutDown.store(true, std::memory_order_release);
    }
};

ServerWatch::ServerWatch() : state_(std::make_unique<State>()) {
    jack_status_t status{};
    state_->client = jack_client_open(kWatchClientName, JackNoStartServer, &status);
    if (!state_->client)
        throw std::runtime_error("ServerWatch: no JACK server answers");
    jack_set_process_callback(state_->client, State::onProcess, state_.get());
    jack_set_xrun_callback(state_->client, State::onXrun, state_.get());
    jack_set_port_registration_callback(state_->client, State::onPortRegistration, state_.get());
    jack_set_port_rename_callback(state_->client, State::onPortRename, state_.get());
    jack_set_port_connect_callback(state_->client, State::onConnect, state_.get());
    // jackd calls the one with the reason; PipeWire's library only the other.
    jack_on_shutdown(state_->client, State::onShutdown, state_.get());
    jack_on_info_shutdown(state_->client, State::onInfoShutdown, state_.get());
    if (jack_activate(state_->client) != 0) {
        jack_client_close(state_->client);
        throw std::runtime_error("ServerWatch: the JACK server refuses the watch");
    }
}

ServerWatch::~ServerWatch() {
    jack_client_close(state_->client);
}

bool ServerWatch::alive() const {
    return !state_->shutDown.load(std::memory_order_acquire);
}

unsigned long long ServerWatch::cycles() const {
    return state_->cycles.load(std::memory_order_acquire);
}

std::chrono::steady_clock::time_point ServerWatch::cycleStarted(unsigned long long n) const {
    const State::CycleTime& slot = state_->cycleTimes[n % kCycleTimes];
    if (n == 0 || slot.cycle.load() != n)
        return {};
    const std::int64_t ns = slot.startNs.load();
    if (slot.cycle.load() != n)
        return {};
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(ns)));
}

unsigned long long ServerWatch::xrunsAtCycle(unsigned long long n) const {
    const State::CycleTime& slot = state_->cycleTimes[n % kCycleTimes];
    if (n != 0 && slot.cycle.load() == n) {
        const std::uint64_t count = slot.xruns.load();
        if (slot.cycle.load() == n)
            return count;
    }
    return xruns();
}

std::chrono::microseconds ServerWatch::period() const {
    const jack_nframes_t rate = jack_get_sample_rate(state_->client);
    const jack_nframes_t frames = jack_get_buffer_size(state_->client);
    if (rate == 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<long long>(frames) * 1000000 / rate);
}

bool ServerWatch::running() const {
    // The last few cycles all began lately, each within a few periods of the
    // one before: a held server has a gap, however it resumes.
    constexpr unsigned long long kLooked = 3;
    constexpr long long kStride = 4;
    const unsigned long long n = cycles();
    if (n <= kLooked)
        return true;
    const auto oldest = cycleStarted(n - kLooked);
    if (oldest == std::chrono::steady_clock::time_point{})
        return true;
    const auto allowed = period() * static_cast<long long>(kLooked + kStride);
    return std::chrono::steady_clock::now() - oldest <= allowed;
}

unsigned long long ServerWatch::xruns() const {
    return state_->xruns.load(std::memory_order_acquire);
}

std::vector<std::string> ServerWatch::connectionsOf(const std::string& port) const {
    std::vector<std::string> names;
    jack_port_t* p = jack_port_by_name(state_->client, port.c_str());
    if (!p)
        return names;
    const char** connections = jack_port_get_all_connections(state_->client, p);
    for (const char** c = connections; c && *c; ++c)
        names.emplace_back(*c);
    jack_free(connections);
    return names;
}

unsigned long long ServerWatch::portChanges() const {
    return state_->portChanges.load(std::memory_order_acquire);
}

std::string ServerWatch::portIdentity(const std::string& port) const {
    // The UUID tells ports apart where the server never gives one again
    // (PipeWire); jackd reuses it with the port's slot, so the removals told
    // of ports of that name count too.
    jack_port_t* p = jack_port_by_name(state_->client, port.c_str());
    if (!p)
        return "";
    unsigned long long removed = 0;
    {
        const std::lock_guard<std::mutex> guard(state_->changesLock);
        const auto found = state_->removals.find(jack_port_name(p));
        if (found != state_->removals.end())
            removed = found->second;
    }
    return std::to_string(static_cast<unsigned long long>(jack_port_uuid(p))) + "/" +
           std::to_string(removed);
}

std::chrono::steady_clock::time_point
ServerWatch::firstChangeToldAfter(std::chrono::steady_clock::time_point since) const {
    const std::lock_guard<std::mutex> guard(state_->changesLock);
    const auto& told = state_->changesTold;
    const auto first = std::upper_bound(told.begin(), told.end(), since);
    return first == told.end() ? std::chrono::steady_clock::time_point{} : *first;
}
