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
#include "midi/service/MidiService.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/Pacer.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// What the port's transfer ended with, when it failed, in the window's words.
std::string failureText(const PaceStep& step) {
    switch (step.failure) {
    case PaceStep::Gone:
        return kPortGoneText;
    case PaceStep::Stalled:
        return kStalledText;
    case PaceStep::Shared:
        return kOtherSenderJoinedText;
    case PaceStep::Dropped:
        break;
    }
    return std::string(kDroppedText) + " " + std::to_string(step.message) + " " +
           kDroppedAfterText + "; the instrument may have missed it";
}

// Hands the messages over on the pace, each once the one before has been
// taken, and tells the coordinator of each message taken; fills `outcome`
// but its counts.
void sendAll(const PortJob& job, MidiOutput& out, SendHub& hub, PortOutcome& outcome,
             Clock::time_point start) {
    const MidiSession& session = out.session();
    // The port is looked at a little ahead of a message's time: the look
    // lists every port, which takes longer the more ports there are and the
    // more look at once, and would make the message late.
    Pacer pacer(job.stream, job.length, job.interval, kBusyRetry, kCheckLead, start);
    bool stopped = false;
    for (;;) {
        const std::size_t before = session.takenMessages();
        const PortCheck check = out.check(job.name);
        // Counted once taken: the progress and the end tell what the
        // instrument can have, not what was handed over.
        if (session.takenMessages() != before)
            hub.post({PortEvent::Sent, job.index, session.takenMessages(), session.takenBytes(),
                      Clock::now()});
        const PaceStep step =
            pacer.next(Clock::now(), {check, earliestNextSend(session, job.interval),
                                      session.droppedMessageNumber()});
        switch (step.kind) {
        case PaceStep::Done:
            outcome.result = PortResult::Done;
            return;
        case PaceStep::Stopped:
            outcome.result = PortResult::Stopped;
            return;
        case PaceStep::Failed:
            outcome.result = PortResult::Failed;
            outcome.error = failureText(step);
            return;
        case PaceStep::Wait:
            // After a stop the message in flight still goes out, and is
            // counted once the service has taken it.
            if (stopped)
                std::this_thread::sleep_until(step.at);
            else if (!hub.sleepUntil(step.at))
                stopped = true;
            break;
        case PaceStep::Send:
            if (!hub.sleepUntil(step.at)) {
                stopped = true;
                break;
            }
            try {
                out.send(
                    std::vector<unsigned char>(job.stream + step.begin, job.stream + step.end));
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
            pacer.sent();
            break;
        }
        if (stopped)
            pacer.stop();
    }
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
