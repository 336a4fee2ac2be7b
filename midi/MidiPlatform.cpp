/*
 * Looks for the ALSA sequencer's device node, and runs a JACK client whose callbacks report on the
 * server. JACK's threads write two atomics in State, which alive() and cycles() read without a
 * lock. The constructor sets both callbacks before activating the client, since JACK refuses them
 * afterwards.
 */
#include "midi/MidiPlatform.h"

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The watch's client name; it registers no port, so no port list shows it.
constexpr char kWatchClientName[] = "Orvik port watch";

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool alsaSequencerPresent() {
    // Tests existence only: a node this user may not open still counts.
    return access("/dev/snd/seq", F_OK) == 0;
}

struct ServerWatch::State {
    jack_client_t* client = nullptr;
    std::atomic<bool> shutDown{false};
    std::atomic<std::uint64_t> cycles{0};

    // JACK's process thread, once per cycle.
    static int onProcess(jack_nframes_t, void* arg) {
        static_cast<State*>(arg)->cycles.fetch_add(1, std::memory_order_release);
        // Non-zero would make JACK drop this client, and the count would stop.
        return 0;
    }
    // JACK's thread, when the server goes away or throws the client out.
    static void onShutdown(jack_status_t, const char*, void* arg) {
        static_cast<State*>(arg)->shutDown.store(true, std::memory_order_release);
    }
};

ServerWatch::ServerWatch() : state_(std::make_unique<State>()) {
    jack_status_t status{};
    state_->client = jack_client_open(kWatchClientName, JackNoStartServer, &status);
    if (!state_->client)
        throw std::runtime_error("ServerWatch: no JACK server answers");
    jack_set_process_callback(state_->client, State::onProcess, state_.get());
    jack_on_info_shutdown(state_->client, State::onShutdown, state_.get());
    if (jack_activate(state_->client) != 0) {
        // The destructor does not run when the constructor throws, so the client is closed here.
        jack_client_close(state_->client);
        throw std::runtime_error("ServerWatch: the JACK server refuses the watch");
    }
}

ServerWatch::~ServerWatch() {
    // Ends the callbacks while the State they point to still exists; state_ is freed after this
    // body.
    jack_client_close(state_->client);
}

bool ServerWatch::alive() const {
    // Nothing clears the flag, so a returning server needs a new ServerWatch.
    return !state_->shutDown.load(std::memory_order_acquire);
}

unsigned long long ServerWatch::cycles() const {
    return state_->cycles.load(std::memory_order_acquire);
}
