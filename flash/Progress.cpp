/*
 * Turns the events and outcomes of a transfer into what the user reads: JSON lines on standard
 * output, or text with a single live line on a terminal. The plan comes first, then the start,
 * which sets the time that elapsed figures count from, then each port event, and at the end one
 * result per port and the overall problem. Each event updates that port's entry in state_, from
 * which the live line and the time left are worked out. Text written while the live line is up
 * must first end or erase it, which liveShown_ keeps track of.
 */
#include "flash/Progress.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/FlashPlatform.h"
#include "flash/Json.h"
#include "flash/PortMatch.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Erases the terminal line the cursor is on.
constexpr char kClearLine[] = "\r\033[K";

// Rounds down, so 100 appears only when everything is sent: 999 of 1000 gives 99. An empty total
// counts as complete and avoids a division by zero.
std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 100 : done * 100 / total;
}

// Never negative: an expected end that has already passed gives zero time left.
std::chrono::milliseconds since(Clock::time_point from, Clock::time_point to) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(to - from));
}

// Time left in whole seconds rounded up: "0:00 left" only at the end.
std::string leftText(std::chrono::milliseconds left) {
    // 1 ms left becomes 1000 ms and shows as 0:01; exactly 0 becomes 999 ms, which clockText cuts
    // to 0:00.
    return clockText(left + std::chrono::milliseconds(999));
}

} // namespace

// These words are the "result" values in the JSON output, so scripts may depend on them; changing
// one changes the output format.
const char* resultName(PortResult result) {
    switch (result) {
    case PortResult::NotSent:
        return "not_sent";
    case PortResult::Done:
        return "done";
    case PortResult::Failed:
        return "failed";
    case PortResult::Stopped:
        return "stopped";
    }
    return "unknown";
}

const char* signalName(int signal) {
    return signal == SIGINT          ? "SIGINT"
           : signal == SIGTERM       ? "SIGTERM"
           : signal == kHangUpSignal ? "SIGHUP"
                                     : "a signal";
}

// ---------------------------------------------------------------------------
// Implementation

std::string clockText(std::chrono::milliseconds duration) {
    // Parts of a second are cut off. 65 s gives "1:05"; 3725 s passes the hour limit and gives
    // "1:02:05".
    const long long s = duration.count() / 1000;
    char text[32];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// The parameter `ports` is moved into ports_, and state_ takes its size from the member, so the
// class must declare ports_ before state_. The live line is used only for text output with
// standard error on a terminal.
Progress::Progress(Console& console, bool json, std::vector<RunPort> ports, std::size_t messages,
                   std::size_t bytes, std::chrono::milliseconds interval)
    : console_(console), json_(json), live_(!json && console.errIsTerminal),
      ports_(std::move(ports)), state_(ports_.size()), messages_(messages), bytes_(bytes),
      interval_(interval) {
    // Escaped once for text output; the JSON events take the raw name from ports_ instead.
    for (const RunPort& p : ports_)
        shown_.push_back(shownText(p.name));
}

void Progress::plan(const std::string& file, const std::string* header, const std::string& sha256,
                    const TransferPlan& plan, bool dryRun) {
    if (json_) {
        std::vector<JsonObject> list;
        for (const RunPort& p : ports_)
            list.push_back(JsonObject()
                               .text("name", p.name)
                               .number("number", static_cast<std::int64_t>(p.number)));
        JsonObject event = jsonEvent("plan");
        event.text("file", file);
        // What a log needs to tell which firmware went out.
        if (header)
            event.text("header", *header);
        else
            event.null("header");
        // An empty hash means there is none to report, and the key is still written, as null, so
        // the event keeps the same fields.
        if (sha256.empty())
            event.null("sha256");
        else
            event.text("sha256", sha256);
        emitJson(console_.out,
                 event.number("bytes", static_cast<std::int64_t>(bytes_))
                     .number("messages", static_cast<std::int64_t>(plan.messages))
                     .number("largest_message", static_cast<std::int64_t>(plan.largest))
                     .number("interval_ms", interval_.count())
                     .number("duration_ms", plan.duration.count())
                     .list("ports", list)
                     .flag("dry_run", dryRun));
        return;
    }
    // In a dry run the plan is the result, so it goes to standard output; in a real run it goes to
    // standard error, leaving standard output to the result lines of finish().
    std::ostream& out = dryRun ? console_.out : console_.err;
    out << (dryRun ? "Plan: " : "Sending ") << shownPath(file) << ": " << bytes_ << " bytes in "
        << counted(plan.messages, "message", "messages") << " (largest " << plan.largest
        << " bytes), one every " << interval_.count() << " ms, " << durationText(plan.duration)
        << ", to " << ports_.size() << (ports_.size() == 1 ? " port:\n" : " ports:\n");
    // RunPort numbers count from 1 and portEntry adds 1 itself: number 3 is passed as 2 and shown
    // as "3)".
    for (std::size_t i = 0; i < ports_.size(); ++i)
        out << "  " << portEntry(ports_[i].number - 1, shown_[i]) << "\n";
    out.flush();
}

// Marking the port failed keeps it out of the live line's message range and time left. JSON says
// nothing yet, since resultJson() adds the holder later. A holder of 0 or less is left out of both
// outputs.
void Progress::held(std::size_t port, long holder) {
    state_[port].failed = true;
    state_[port].holder = holder;
    if (json_)
        return;
    complain(console_, std::string(kPortBusyText) + ": " + shown_[port] +
                           (holder > 0 ? " (process " + std::to_string(holder) + ")" : ""));
}

void Progress::unlocked(std::size_t port, const std::string& problem) {
    if (json_)
        emitJson(console_.out,
                 jsonEvent("no_lock").text("port", ports_[port].name).text("message", problem));
}

// The start is stored before refresh(), which draws nothing until started_ is set and measures
// elapsed time from start_.
void Progress::started(Clock::time_point start) {
    started_ = true;
    start_ = start;
    if (json_)
        emitJson(console_.out, jsonEvent("start"));
    else
        refresh(start);
}

void Progress::started(std::size_t port, Clock::time_point start) {
    // The first port to start on its own also starts the run's clock, so the start event goes out
    // once. Later ports only record their own start, which expectedEnd() prefers to the shared
    // one.
    if (!started_)
        started(start);
    state_[port].start = start;
}

// Only Sent reaches the progress output below the switch; the other kinds return from their case.
// The outcome is read only on Finished, since until then the port's thread may still be writing
// it.
void Progress::event(const PortEvent& e, const std::vector<PortOutcome>& outcomes) {
    PortState& port = state_[e.port];
    const std::string& name = ports_[e.port].name;
    switch (e.kind) {
    case PortEvent::Opened:
        if (json_)
            emitJson(console_.out, jsonEvent("opened").text("port", name));
        return;
    case PortEvent::OpenFailed:
        // Said in full by finish().
        port.failed = true;
        return;
    case PortEvent::Sent:
        port.messages = e.messages;
        port.bytes = e.bytes;
        port.last = e.at;
        break;
    case PortEvent::Finished:
        port.finished = true;
        port.failed = outcomes[e.port].result == PortResult::Failed;
        // A port that never started learns why only at the end.
        if (json_ && outcomes[e.port].result != PortResult::NotSent) {
            // `reported` keeps finish() from writing this result a second time. A port that was
            // not sent is left to finish(), which is given the reason.
            emitJson(console_.out, resultJson(e.port, outcomes[e.port], ""));
            port.reported = true;
        }
        // A failure before the start is left to finish(). Later ones erase the live line, print in
        // its place and draw it again below.
        if (port.failed && started_ && !json_) {
            // A failure shows at once; the other ports go on.
            clearLive();
            console_.err << "orvik-flash: " << shown_[e.port] << ": "
                         << shownText(outcomes[e.port].error) << ". Sent " << port.bytes << " of "
                         << bytes_ << " bytes. The update is not complete.\n";
            console_.err.flush();
            refresh(e.at);
        }
        return;
    }

    // Elapsed time counts from the run's start even for a port that started later on its own; the
    // time left uses that port's own schedule.
    const std::chrono::milliseconds elapsed = since(start_, e.at);
    const std::chrono::milliseconds left = since(e.at, expectedEnd(port));
    if (json_) {
        emitJson(console_.out, jsonEvent("sent")
                                   .text("port", name)
                                   .number("message", static_cast<std::int64_t>(port.messages))
                                   .number("messages", static_cast<std::int64_t>(messages_))
                                   .number("bytes", static_cast<std::int64_t>(port.bytes))
                                   .number("total", static_cast<std::int64_t>(bytes_))
                                   .number("elapsed_ms", elapsed.count()));
    } else if (live_) {
        refresh(e.at);
    } else {
        console_.err << shown_[e.port] << ": sent " << port.bytes << "/" << bytes_ << " bytes ("
                     << percent(port.bytes, bytes_) << "%), message " << port.messages << " of "
                     << messages_ << ", " << clockText(elapsed) << " elapsed, " << leftText(left)
                     << " left\n";
        console_.err.flush();
    }
}

Clock::time_point Progress::expectedEnd(const PortState& port) const {
    // Besides giving the real end, this return keeps the unsigned subtraction below from wrapping
    // round.
    if (port.messages >= messages_)
        return port.last;
    // The count of messages taken is also the index of the next one. With 10 messages at 100 ms
    // and 4 taken on time, the next is due at 500 ms and 5 more intervals give 1000 ms. Had the
    // fourth been taken at 460 ms, the next would be due at 560 and the end at 1060. A default
    // start means the port has none of its own.
    const Clock::time_point next =
        dueTime(port.start != Clock::time_point{} ? port.start : start_, port.messages, interval_,
                port.messages > 0 ? port.last + interval_ : Clock::time_point{});
    return next + interval_ * static_cast<long>(messages_ - port.messages - 1);
}

std::string Progress::liveText(Clock::time_point now) const {
    std::uint64_t bytes = 0;
    std::size_t failed = 0;
    for (const PortState& p : state_) {
        // Failed ports keep their bytes in the sum and their share in the total: of two ports with
        // 1000 bytes each, one failed at 300 and one at 500, the line shows 800/2000, 40%.
        bytes += p.bytes;
        failed += p.failed;
    }
    // The ports still going give the range and the time left; once none is,
    // the line tells how far they all got, and no time left.
    const bool going = failed < state_.size();
    std::size_t lowest = messages_, highest = 0;
    Clock::time_point end = now;
    for (const PortState& p : state_) {
        // While some port is going, a failed one would hold the lowest message back for good.
        if (going && p.failed)
            continue;
        lowest = std::min(lowest, p.messages);
        highest = std::max(highest, p.messages);
        // The time left is that of the slowest port, so the latest expected end counts.
        if (!p.failed)
            end = std::max(end, expectedEnd(p));
    }
    // With no ports at all the loop leaves lowest at messages_ and highest at 0; both become 0
    // rather than a reversed range.
    if (highest < lowest)
        lowest = highest = 0;
    // Widened before multiplying, so that many ports with a large stream do not overflow a 32-bit
    // size_t.
    const std::uint64_t total = std::uint64_t{bytes_} * state_.size();
    std::string text =
        state_.size() > 1 ? std::to_string(state_.size()) + " ports: sent " : std::string("Sent ");
    text += std::to_string(bytes) + "/" + std::to_string(total) + " bytes (" +
            std::to_string(percent(bytes, total)) + "%), ";
    text += lowest == highest
                ? "message " + std::to_string(lowest)
                : "messages " + std::to_string(lowest) + "-" + std::to_string(highest);
    text += " of " + std::to_string(messages_) + ", " + clockText(since(start_, now)) + " elapsed";
    if (!going)
        return text + (state_.size() > 1 ? ", all failed" : ", failed");
    text += ", " + leftText(since(now, end)) + " left";
    if (failed > 0)
        text += " (" + std::to_string(failed) + " failed)";
    return text;
}

void Progress::refresh(Clock::time_point now) {
    if (!live_ || !started_)
        return;
    // Written without a newline, so the cursor stays on the line and the next redraw can erase it.
    console_.err << kClearLine << liveText(now);
    console_.err.flush();
    liveShown_ = true;
}

int Progress::refreshMs() const {
    // The same condition as in refresh(): a redraw every half second while there is a live line to
    // draw, else -1.
    return live_ && started_ ? 500 : -1;
}

// Moves on to a new line and keeps the figures, where clearLive() wipes them to make room for
// other text.
void Progress::endLive() {
    if (!liveShown_)
        return;
    // The last figures stay on the screen.
    console_.err << "\n";
    console_.err.flush();
    liveShown_ = false;
}

void Progress::clearLive() {
    if (!liveShown_)
        return;
    console_.err << kClearLine;
    console_.err.flush();
    liveShown_ = false;
}

// Anything but Done counts as failed here, stopped and unsent ports too, for example "2 of 3 ports
// done; 1 failed: NAME".
std::string Progress::portCounts(const std::vector<PortOutcome>& outcomes) const {
    std::size_t done = 0;
    std::string failed;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].result == PortResult::Done)
            ++done;
        else
            failed += (failed.empty() ? "" : ", ") + shown_[i];
    }
    const std::size_t notDone = outcomes.size() - done;
    return std::to_string(done) + " of " + std::to_string(outcomes.size()) +
           (outcomes.size() == 1 ? " port" : " ports") + " done; " + std::to_string(notDone) +
           " failed: " + failed;
}

JsonObject Progress::resultJson(std::size_t i, const PortOutcome& o,
                                const std::string& notSent) const {
    JsonObject result = jsonEvent("result");
    result.text("port", ports_[i].name)
        .text("result", resultName(o.result))
        .number("bytes", static_cast<std::int64_t>(o.bytes))
        .number("total", static_cast<std::int64_t>(bytes_))
        .number("messages_sent", static_cast<std::int64_t>(o.messages))
        .number("messages", static_cast<std::int64_t>(messages_));
    // The port's own error comes first; the run's reason for not sending stands in only for a port
    // that never started.
    if (!o.error.empty())
        result.text("error", o.error);
    else if (o.result == PortResult::NotSent && !notSent.empty())
        result.text("error", notSent);
    if (state_[i].holder > 0)
        result.number("holder_pid", state_[i].holder);
    return result;
}

// Closes the live line, gives each port's result, then names the overall problem. `notSent` is the
// reason shown for ports that never started; empty gives a plain "not sent".
void Progress::finish(const std::vector<PortOutcome>& outcomes, int status, int signal,
                      const std::string& notSent) {
    if (liveShown_) {
        // The last figures stay on the screen.
        console_.err << "\n";
        console_.err.flush();
        liveShown_ = false;
    }
    std::size_t incomplete = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const PortOutcome& o = outcomes[i];
        incomplete += o.result != PortResult::Done;
        if (json_) {
            if (!state_[i].reported)
                emitJson(console_.out, resultJson(i, o, notSent));
            continue;
        }
        console_.out << shown_[i] << ": sent " << o.bytes << " of " << bytes_ << " bytes, ";
        switch (o.result) {
        case PortResult::Done:
            console_.out << "done\n";
            break;
        case PortResult::Failed:
            console_.out << "failed: " << shownText(o.error) << "\n";
            break;
        case PortResult::Stopped:
            console_.out << "stopped after message " << o.messages << " of " << messages_ << "\n";
            break;
        case PortResult::NotSent:
            console_.out << (notSent.empty() ? "not sent" : notSent) << "\n";
            break;
        }
    }
    // Flushed before the overall problem is told, so the result lines are already out when it
    // appears.
    console_.out.flush();

    const std::string ports = std::to_string(incomplete) + " of " +
                              std::to_string(outcomes.size()) +
                              (outcomes.size() == 1 ? " port" : " ports");
    // A signal takes precedence over the status. A failing status with every port done adds no
    // problem here.
    std::string problem = signal ? std::string("stopped by ") + signalName(signal) +
                                       "; the update is not complete on " + ports
                          : status != kExitOk && incomplete > 0
                              ? "the update is not complete on " + ports
                              : "";
    // Only a problem with incomplete ports gets this far without a signal, so the list of failed
    // names is never empty.
    if (countPorts_ && !problem.empty() && !signal)
        problem = portCounts(outcomes);
    // Stopped while the instruments restarted, every transfer ended.
    if (signal && incomplete == 0)
        problem =
            std::string("stopped by ") + signalName(signal) + " after every port had finished";
    if (json_) {
        // The error event, when there is one, comes before the end.
        if (!problem.empty())
            noteProblem(console_, problem);
        // The end event closes the JSON output, with a null signal name when no signal stopped the
        // run.
        endJson(console_, status, signal ? signalName(signal) : nullptr);
        return;
    }
    if (!problem.empty())
        complain(console_, problem);
}
