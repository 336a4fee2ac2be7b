#pragma once
// Sending one stream to one MIDI port, on a thread of its own, on the
// schedule every port of the run shares.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "flash/FlashPlatform.h"
#include "midi/service/MidiService.h"

using Clock = std::chrono::steady_clock;

// Time between two checks of a port that cannot take a message yet: about
// one JACK period at the usual settings.
constexpr std::chrono::milliseconds kBusyRetry{5};

// How long before its slot a message's port is checked, so that the check's
// own time (it lists every port) does not make the message late.
constexpr std::chrono::milliseconds kCheckLead{20};

// When message `k` (from 0) goes: k + 1 intervals after the start, so that
// waits do not add up, and never sooner than `earliest` (for the pace at the
// instrument after the one before was taken late). Cannot fail.
Clock::time_point dueTime(Clock::time_point start, std::size_t k,
                          std::chrono::milliseconds interval, Clock::time_point earliest);

// Something that happened on a port, as the coordinating thread hears it.
struct PortEvent {
    enum Kind {
        Opened,
        OpenFailed,
        Sent,     // one more message taken by the MIDI service
        Finished, // the port's thread is about to end; its outcome is final
    };
    Kind kind = Opened;
    std::size_t port = 0;     // index among the run's ports
    std::size_t messages = 0; // taken by the MIDI service so far
    std::size_t bytes = 0;    // taken by the MIDI service so far
    Clock::time_point at{};
};

// How a port's transfer ended.
enum class PortResult {
    NotSent, // never started: a dry run, or the run ended before the start
    Done,    // every message handed over and taken by the MIDI service
    Failed,  // see `error`
    Stopped, // by SIGINT or SIGTERM, after a whole message
};

struct PortOutcome {
    PortResult result = PortResult::NotSent;
    std::size_t messages = 0; // taken by the MIDI service
    std::size_t bytes = 0;    // taken by the MIDI service
    std::string error;        // Failed: what went wrong, in the window's words
    // Other programs' ports connected to this one once it was open.
    std::vector<std::string> otherSenders;
};

// What the port threads and the coordinating thread share: the start, the
// stop, and the events on their way to the coordinator.
class SendHub {
public:
    // Throws std::system_error when no wake-up can be made.
    SendHub();
    ~SendHub();
    SendHub(const SendHub&) = delete;
    SendHub& operator=(const SendHub&) = delete;

    // Coordinator: lets every port start its schedule at `start`.
    void start(Clock::time_point start);
    // Coordinator: lets port `port` alone start its own schedule at `start`.
    void start(std::size_t port, Clock::time_point start);
    // Coordinator: port `port` ends without starting.
    void drop(std::size_t port);
    // Coordinator: every port ends after the message in hand.
    void stop();
    // Coordinator: posted while events wait to be taken.
    const Wakeup& wakeup() const { return wakeup_; }
    // Coordinator: the events posted since the last call, in order.
    std::vector<PortEvent> takeEvents();

    // Port: waits for the start of port `port`, shared or its own; false
    // when the run stops or the port is dropped first.
    bool waitForStart(std::size_t port, Clock::time_point& start);
    // Port: sleeps until `deadline`; false when the run stops first.
    bool sleepUntil(Clock::time_point deadline);
    // Port: tells the coordinator.
    void post(const PortEvent& event);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    bool stopped_ = false;
    Clock::time_point start_{};
    // Ports started on their own, and ports dropped; false: dropped.
    std::map<std::size_t, std::pair<bool, Clock::time_point>> own_;
    std::vector<PortEvent> events_;
    Wakeup wakeup_;
};

// One port's share of the run.
struct PortJob {
    std::size_t index = 0; // among the run's ports
    std::string name;      // as the port list showed it
    // The stream, shared by every port and cut as it goes: one message's
    // copy at a time, however many messages it holds.
    const unsigned char* stream = nullptr;
    std::size_t length = 0;
    std::chrono::milliseconds interval{0};
    // How long the MIDI service may take nothing before the port fails.
    std::chrono::milliseconds stallTimeout = kStallTimeout;
    // Other programs may be connected to the port too.
    bool sharedPort = false;
};

// The body of a port's thread: makes an output object of its own, opens the
// port listed as `job.name`, waits for the start, hands each message over on
// the schedule after a port check, and waits until the MIDI service has
// taken it (looked at every kBusyRetry; gone, nothing taken for the stall
// timeout, or another program connected without job.sharedPort: the port
// fails). Notes in `outcome.otherSenders`, before its Opened event, who else
// is connected to the port once open. Done once the last message is taken with no
// overrun while any was in flight. Closes the port once the last message has
// left. Writes `outcome` before its Finished event. Cannot throw.
void sendToPort(const PortJob& job, SendHub& hub, PortOutcome& outcome);
