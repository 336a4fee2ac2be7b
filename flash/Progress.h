#pragma once
// What people and scripts see of a transfer: plain lines, or one live line
// on a terminal, on standard error; or one JSON event a line on standard
// output. Only the coordinating thread calls it.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "texts/FrontEndTexts.h"
#include "flash/Json.h"
#include "flash/PortSender.h"
#include "firmware/core/SysexStream.h"

struct Console;

// A port of the run: its number in the port list (from 1) and its name.
struct RunPort {
    std::size_t number = 0;
    std::string name;
};

class Progress {
public:
    Progress(Console& console, bool json, std::vector<RunPort> ports, std::size_t messages,
             std::size_t bytes, std::chrono::milliseconds interval);

    // The plan: file, stream, pace and ports; on standard output for a dry
    // run. JSON tells the container's `header` too (null for a dump) and the
    // plain stream's `sha256` ("" when it could not be had: null).
    void plan(const std::string& file, const std::string* header, const std::string& sha256,
              const TransferPlan& plan, bool dryRun);
    // Port `port` is refused: another update, process `holder` (0: not
    // known), is sending to it. Said at once on standard error in text; in
    // the port's result for JSON.
    void held(std::size_t port, long holder);
    // Port `port` goes without its lock, for `problem`: a "no_lock" event in
    // JSON; nothing in text, where the send says it once for every port.
    void unlocked(std::size_t port, const std::string& problem);
    // The shared start of every port's schedule.
    void started(Clock::time_point start);
    // The start of port `port`'s own schedule (--keep-going); the first one
    // is the run's start.
    void started(std::size_t port, Clock::time_point start);
    // With --keep-going: the end says how many ports are done and names the
    // ones that are not.
    void countPorts() { countPorts_ = true; }
    // One event of a port; `outcomes` is final for a port that has Finished.
    void event(const PortEvent& event, const std::vector<PortOutcome>& outcomes);
    // Redraws the live line (elapsed, time left).
    void refresh(Clock::time_point now);
    // How often refresh wants a call, in ms; -1: never.
    int refreshMs() const;
    // Ends the live line, its last figures left on the screen, so that
    // other lines can follow. Cannot fail.
    void endLive();
    // One line per port (name, bytes sent, result) on standard output, and
    // what went wrong on standard error; for JSON, the result of each port
    // not told yet (a port's result is told as it finishes) and the end.
    // `notSent` says why a port that never started did not.
    void finish(const std::vector<PortOutcome>& outcomes, int status, int signal,
                const std::string& notSent);

private:
    struct PortState {
        std::size_t messages = 0;
        std::size_t bytes = 0;
        Clock::time_point last{};
        bool finished = false;
        bool failed = false;
        bool reported = false;     // its JSON result is out
        long holder = 0;           // the process that holds the port's lock, when refused
        Clock::time_point start{}; // its own schedule's; none: the shared one
    };

    // When the port's last message is due, as things stand.
    Clock::time_point expectedEnd(const PortState& port) const;
    std::string liveText(Clock::time_point now) const;
    void clearLive();
    // "3 of 4 ports done; 1 failed: NAME", the names as the terminal shows them.
    std::string portCounts(const std::vector<PortOutcome>& outcomes) const;
    // Port `i`'s result event; `notSent` says why a port that never started did not.
    JsonObject resultJson(std::size_t i, const PortOutcome& o, const std::string& notSent) const;

    Console& console_;
    bool json_;
    bool live_;
    std::vector<RunPort> ports_;
    std::vector<std::string> shown_; // the ports' names as the terminal shows them
    std::vector<PortState> state_;
    std::size_t messages_;
    std::size_t bytes_;
    std::chrono::milliseconds interval_;
    bool started_ = false;
    Clock::time_point start_{};
    bool liveShown_ = false;
    bool countPorts_ = false;
};

// "0:07", "1:02:03". Cannot fail.
std::string clockText(std::chrono::milliseconds duration);

// The word of `result` in JSON: "done", "failed", "stopped" or "not_sent".
// Cannot fail.
const char* resultName(PortResult result);

// "SIGINT", "SIGTERM" or "SIGHUP" for a stop request's signal; "a signal"
// for any other. Cannot fail.
const char* signalName(int signal);
