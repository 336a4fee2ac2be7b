// One port's transfer, on its own thread with its own output object: RtMidi's
// objects are not made to be shared between threads, and a port that waits
// or fails must hold up no other.

#include "flash/PortSender.h"

#include <RtMidi.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "midi/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kOpenFailedText[] = "Unable to open MIDI Output port";
constexpr char kNotListedText[] = "Unable to open MIDI Output port: it is no longer listed";
constexpr char kPortGoneText[] = "The MIDI port is gone";
constexpr char kSendFailedText[] = "Unknown error sending MIDI data";

// What stopped the wait for a port that was not Ready.
enum class Wait { Ready, Gone, Stopped };

// Checks the port until it can take a message: a Busy port is the server not
// having taken the message before, and a send now could spin in RtMidi.
Wait waitReady(RtMidiOut& out, const MidiSession& session, const std::string& name, SendHub& hub) {
    for (;;) {
        switch (checkPort(out, session, name)) {
        case PortCheck::Ready:
            return Wait::Ready;
        case PortCheck::Gone:
            return Wait::Gone;
        case PortCheck::Busy:
            break;
        }
        if (!hub.sleepUntil(Clock::now() + kBusyRetry))
            return Wait::Stopped;
    }
}

// Opens the port that the list showed as `name`, wherever it is now: port
// numbers move when devices come and go. Returns "" or what failed.
std::string openByName(RtMidiOut& out, MidiSession& session, const std::string& name) {
    const unsigned n = out.getPortCount();
    for (unsigned i = 0; i < n; ++i) {
        if (out.getPortName(i) != name)
            continue;
        try {
            openPortChecked(out, session, i);
        } catch (const RtMidiError& e) {
            return std::string(kOpenFailedText) + ": " + e.getMessage();
        }
        return "";
    }
    return kNotListedText;
}

// Hands the messages over on the schedule; fills `outcome` but its result
// when Done.
void sendAll(const PortJob& job, RtMidiOut& out, MidiSession& session, SendHub& hub,
             PortOutcome& outcome, Clock::time_point start) {
    const auto& messages = *job.messages;
    Clock::time_point previous{};
    for (std::size_t k = 0; k < messages.size(); ++k) {
        // The port is checked a little ahead of the slot: the check lists
        // every port (0.3 ms with 16 of them, more when 16 check at once),
        // and a message that leaves late pushes the rest.
        const Clock::time_point due = dueTime(start, k, job.interval, k > 0, previous);
        if (!hub.sleepUntil(due - kCheckLead)) {
            outcome.result = PortResult::Stopped;
            return;
        }
        const Wait wait = waitReady(out, session, job.name, hub);
        if (wait == Wait::Gone) {
            // Unplugged, the receiving program quit or the server died: what
            // is left would go nowhere.
            outcome.result = PortResult::Failed;
            outcome.error = kPortGoneText;
            return;
        }
        if (wait == Wait::Stopped || !hub.sleepUntil(due)) {
            outcome.result = PortResult::Stopped;
            return;
        }
        previous = Clock::now();
        try {
            sendChecked(out, session, messages[k]);
        } catch (const RtMidiError& e) {
            // A firmware with a block missing must not be reported as sent.
            outcome.result = PortResult::Failed;
            outcome.error = std::string(kSendFailedText) + ": " + e.getMessage();
            return;
        }
        ++outcome.messages;
        outcome.bytes += messages[k].size();
        hub.post({PortEvent::Sent, job.index, outcome.messages, outcome.bytes, Clock::now()});
    }
    // Done only once the server has taken the last message from a port
    // still there.
    const Wait wait = waitReady(out, session, job.name, hub);
    outcome.result = wait == Wait::Ready  ? PortResult::Done
                     : wait == Wait::Gone ? PortResult::Failed
                                          : PortResult::Stopped;
    if (wait == Wait::Gone)
        outcome.error = kPortGoneText;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

Clock::time_point dueTime(Clock::time_point start, std::size_t k,
                          std::chrono::milliseconds interval, bool anySent,
                          Clock::time_point previous) {
    const Clock::time_point scheduled = start + interval * static_cast<long>(k + 1);
    return anySent ? std::max(scheduled, previous + interval) : scheduled;
}

SendHub::SendHub() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "SendHub: eventfd");
}

SendHub::~SendHub() {
    close(wakeFd_);
}

void SendHub::start(Clock::time_point start) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = true;
        start_ = start;
    }
    changed_.notify_all();
}

void SendHub::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

std::vector<PortEvent> SendHub::takeEvents() {
    std::uint64_t count = 0;
    // Emptied before the events are taken: one posted meanwhile wakes again.
    while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<PortEvent> taken;
    taken.swap(events_);
    return taken;
}

bool SendHub::waitForStart(Clock::time_point& start) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return started_ || stopped_; });
    start = start_;
    return !stopped_;
}

bool SendHub::sleepUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    return !changed_.wait_until(guard, deadline, [this] { return stopped_; });
}

void SendHub::post(const PortEvent& event) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
    }
    const std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void sendToPort(const PortJob& job, SendHub& hub, PortOutcome& outcome) {
    // Wake-ups within a microsecond of the slot rather than the default 50.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    MidiSession session;
    RtMidiOut* out = nullptr;
    try {
        out = createMidiOut(session);
        outcome.error = openByName(*out, session, job.name);
    } catch (const std::exception& e) {
        outcome.error = std::string(kOpenFailedText) + ": " + e.what();
    }
    const bool opened = outcome.error.empty();
    hub.post({opened ? PortEvent::Opened : PortEvent::OpenFailed, job.index, 0, 0, Clock::now()});
    if (!opened)
        outcome.result = PortResult::Failed;

    Clock::time_point start;
    if (opened && hub.waitForStart(start)) {
        try {
            sendAll(job, *out, session, hub, outcome, start);
        } catch (const std::exception& e) {
            outcome.result = PortResult::Failed;
            outcome.error = std::string(kSendFailedText) + ": " + e.what();
        }
    }
    // Lets the last message leave before the port closes, whatever the end.
    closeAndDelete(out, session);
    hub.post({PortEvent::Finished, job.index, outcome.messages, outcome.bytes, Clock::now()});
}
