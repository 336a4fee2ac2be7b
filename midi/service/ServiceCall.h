#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// One call into the MIDI service on a thread of its own, which a stopped
// server can hold for good. The thread is never detached: MinGW-w64's
// winpthreads recycles a detached thread's descriptor while the thread's own
// exit still uses it, and the next thread made may then never start. A
// call given up on lets go of what it holds as it returns, and its thread is
// joined at a later call.
class ServiceCall {
public:
    // Starts `call` (which must not throw) on a thread of its own, or runs it
    // here when no thread can be had. Cannot fail.
    explicit ServiceCall(std::function<void()> call);
    // Joins the thread when the call has returned; else leaves it to end
    // whenever the service answers, holding what `call` captured until then.
    ~ServiceCall();
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

    // Waits for the call to return; false once it has been under way for
    // `limit` without returning. The time its thread waits to be started
    // does not count: a busy computer is not a silent service. Cannot fail.
    bool wait(std::chrono::milliseconds limit);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};
