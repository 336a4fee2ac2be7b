// One port's transfer, on its own thread with its own output object: RtMidi's
// objects are not made to be shared between threads, and a port that waits
// or fails must hold up no other.

#include "flash/PortSender.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>

#include "texts/FrontEndTexts.h"
#include "firmware/core/SysexStream.h"
#include "midi/service/MidiService.h"
#include "midi/service/MidiOutput.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// What ended the wait for the message in flight.
enum class Wait { Taken, Gone, Stalled, Shared, Stopped };

// Waits until the MIDI service has taken the message in flight, if any, from
// a port still there; tells the coordinator of each message taken.
Wait waitTaken(const PortJob& job, MidiOutput& out, SendHub& hub) {
    const MidiSession& session = out.session();
    for (;;) {
        const std::size_t before = session.takenMessages();
        const PortCheck check = out.check(job.name);
        if (session.takenMessages() != before)
            hub.post({PortEvent::Sent, job.index, session.takenMessages(), session.takenBytes(),
                      Clock::now()});
        switch (check) {
        case PortCheck::Ready:
            return Wait::Taken;
        case PortCheck::Gone:
            return Wait::Gone;
        case PortCheck::Stalled:
            return Wait::Stalled;
        case PortCheck::Shared:
            return Wait::Shared;
        case PortCheck::Busy:
            break;
        }
        if (!hub.sleepUntil(Clock::now() + kBusyRetry))
            return Wait::Stopped;
    }
}

// After a stop: the message in flight still goes out, and is counted once
// the service has taken it (or gone, or stalled).
void settleAfterStop(const PortJob& job, MidiOutput& out, SendHub& hub) {
    const MidiSession& session = out.session();
    while (out.check(job.name) == PortCheck::Busy)
        std::this_thread::sleep_for(kBusyRetry);
    if (session.takenMessages() > 0)
        hub.post({PortEvent::Sent, job.index, session.takenMessages(), session.takenBytes(),
                  Clock::now()});
}

// The result of a wait that did not end in Taken.
void endWith(Wait wait, PortOutcome& outcome) {
    outcome.result = wait == Wait::Stopped ? PortResult::Stopped : PortResult::Failed;
    outcome.error = wait == Wait::Gone      ? kPortGoneText
                    : wait == Wait::Stalled ? kStalledText
                    : wait == Wait::Shared  ? kOtherSenderJoinedText
                                            : "";
}

// Hands the messages over on the schedule, each once the one before has
// been taken; fills `outcome` but its result when Done.
void sendAll(const PortJob& job, MidiOutput& out, SendHub& hub, PortOutcome& outcome,
             Clock::time_point start) {
    const MidiSession& session = out.session();
    std::size_t end = 0;
    for (std::size_t k = 0, pos = 0; pos < job.length; ++k, pos = end) {
        end = messageEnd(job.stream, pos, job.length);
        // The port is checked a little ahead of the slot: the check lists
        // every port, which takes longer the more ports there are and the
        // more check at once, and would make the message late.
        const Clock::time_point slot = dueTime(start, k, job.interval, Clock::time_point{});
        if (!hub.sleepUntil(slot - kCheckLead)) {
            outcome.result = PortResult::Stopped;
            return;
        }
        const Wait wait = waitTaken(job, out, hub);
        if (wait != Wait::Taken)
            return endWith(wait, outcome);
        // The one before was taken late (the service stalled): this one
        // waits its interval from then, and the schedule goes on from it.
        const Clock::time_point due =
            dueTime(start, k, job.interval, earliestNextSend(session, job.interval));
        if (due > slot)
            start += due - slot;
        if (!hub.sleepUntil(due)) {
            outcome.result = PortResult::Stopped;
            return;
        }
        try {
            out.send(std::vector<unsigned char>(job.stream + pos, job.stream + end));
        } catch (const MidiNotDelivered& e) {
            outcome.result = PortResult::Failed;
            outcome.error = std::string(kNotDeliveredText) + " " + std::to_string(e.message()) +
                            ": " + e.what();
            return;
        } catch (const MidiFailure& e) {
            // A firmware with a block missing must not be reported as sent.
            outcome.result = PortResult::Failed;
            outcome.error = std::string(kSendFailedText) + ": " + e.what();
            return;
        }
        // Counted once taken: the progress and the end tell what the
        // instrument can have, not what was handed over.
        const Wait taken = waitTaken(job, out, hub);
        if (taken == Wait::Stopped)
            settleAfterStop(job, out, hub);
        if (taken != Wait::Taken)
            return endWith(taken, outcome);
    }
    if (session.droppedMessageNumber() != 0) {
        outcome.result = PortResult::Failed;
        outcome.error = "The MIDI service dropped data while message " +
                        std::to_string(session.droppedMessageNumber()) +
                        " was in flight; the instrument may have missed it";
        return;
    }
    outcome.result = PortResult::Done;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

Clock::time_point dueTime(Clock::time_point start, std::size_t k,
                          std::chrono::milliseconds interval, Clock::time_point earliest) {
    return std::max(start + interval * static_cast<long>(k + 1), earliest);
}

SendHub::SendHub() = default;

SendHub::~SendHub() = default;

void SendHub::start(Clock::time_point start) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = true;
        start_ = start;
    }
    changed_.notify_all();
}

void SendHub::start(std::size_t port, Clock::time_point start) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        own_[port] = {true, start};
    }
    changed_.notify_all();
}

void SendHub::drop(std::size_t port) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        own_[port] = {false, Clock::time_point{}};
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
    // Emptied before the events are taken: one posted meanwhile wakes again.
    wakeup_.clear();
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<PortEvent> taken;
    taken.swap(events_);
    return taken;
}

bool SendHub::waitForStart(std::size_t port, Clock::time_point& start) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return started_ || stopped_ || own_.count(port) > 0; });
    const auto own = own_.find(port);
    if (own != own_.end()) {
        start = own->second.second;
        return !stopped_ && own->second.first;
    }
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
    wakeup_.post();
}

void sendToPort(const PortJob& job, SendHub& hub, PortOutcome& outcome) {
    preciseWakeups();
    std::optional<MidiOutput> out;
    try {
        out.emplace(kFlashClientName);
        out->setStallTimeout(job.stallTimeout);
        out->setSharedPort(job.sharedPort);
        out->openNamed(job.name);
        outcome.otherSenders = otherSenders(out->session());
    } catch (const std::exception& e) {
        outcome.error = std::string(kOpenFailedText) + ": " + e.what();
    }
    const bool opened = outcome.error.empty();
    hub.post({opened ? PortEvent::Opened : PortEvent::OpenFailed, job.index, 0, 0, Clock::now()});
    if (!opened)
        outcome.result = PortResult::Failed;

    Clock::time_point start;
    if (opened && hub.waitForStart(job.index, start)) {
        try {
            sendAll(job, *out, hub, outcome, start);
        } catch (const std::exception& e) {
            outcome.result = PortResult::Failed;
            outcome.error = std::string(kSendFailedText) + ": " + e.what();
        }
    }
    if (out) {
        outcome.messages = out->session().takenMessages();
        outcome.bytes = out->session().takenBytes();
    }
    // Lets the last message leave before the port closes, whatever the end.
    out.reset();
    hub.post({PortEvent::Finished, job.index, outcome.messages, outcome.bytes, Clock::now()});
}
