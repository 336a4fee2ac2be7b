// A call into the MIDI service that may never return, on a joinable thread.

#include "midi/service/ServiceCall.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers

struct ServiceCall::State {
    std::function<void()> call;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool returned = false;
    std::chrono::steady_clock::time_point startedAt{};
};

namespace {

using State = ServiceCall::State;

void run(const std::shared_ptr<State>& state) {
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->started = true;
        state->startedAt = std::chrono::steady_clock::now();
    }
    state->changed.notify_all();
    {
        // What the call holds goes with it, here: a call given up on has
        // nobody else to let go of it.
        std::function<void()> call;
        call.swap(state->call);
        call();
    }
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->returned = true;
    }
    state->changed.notify_all();
}

bool hasReturned(State& state) {
    const std::lock_guard<std::mutex> guard(state.lock);
    return state.returned;
}

// Threads of calls given up on, with what their calls hold; never destroyed,
// since one may still be waiting on its service at exit.
struct Leftovers {
    std::mutex lock;
    std::vector<std::pair<std::thread, std::shared_ptr<State>>> calls;
};

Leftovers& leftovers() {
    static auto* left = new Leftovers;
    return *left;
}

// Joins the threads whose calls have returned since they were given up on.
void joinReturned() {
    Leftovers& left = leftovers();
    const std::lock_guard<std::mutex> guard(left.lock);
    for (auto it = left.calls.begin(); it != left.calls.end();) {
        if (hasReturned(*it->second)) {
            it->first.join();
            it = left.calls.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

ServiceCall::ServiceCall(std::function<void()> call) : state_(std::make_shared<State>()) {
    joinReturned();
    state_->call = std::move(call);
    try {
        thread_ = std::thread(run, state_);
    } catch (const std::system_error&) {
        // No thread to be had: the call is made here, with no limit.
        run(state_);
    }
}

ServiceCall::~ServiceCall() {
    if (!thread_.joinable())
        return;
    if (hasReturned(*state_)) {
        thread_.join();
        return;
    }
    Leftovers& left = leftovers();
    const std::lock_guard<std::mutex> guard(left.lock);
    left.calls.emplace_back(std::move(thread_), std::move(state_));
}

bool ServiceCall::wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait(guard, [&] { return state_->started; });
    return state_->changed.wait_until(guard, state_->startedAt + limit,
                                      [&] { return state_->returned; });
}
