#pragma once
// The pace of a transfer, the one rule both programs follow: which message
// goes when, when to look again, and how the transfer has ended. It keeps
// no clock and touches no port: its caller looks at both and says what it
// saw, so that the rule is tested with a clock of the test's own.

#include <chrono>
#include <cstddef>

#include "midi/service/MidiService.h"

// What the caller saw at one look at the port (checkPort) and its session.
struct PortLook {
    PortCheck check = PortCheck::Ready;
    // earliestNextSend: the zero time point when nothing was taken yet.
    std::chrono::steady_clock::time_point earliest{};
    // The session's droppedMessage: 0 when none.
    std::size_t dropped = 0;
};

// What to do next.
struct PaceStep {
    enum Kind {
        Send,    // hand message `message` (bytes begin..end of the stream) over at `at`
        Wait,    // look again at `at`
        Done,    // every message handed over and taken by a port still there
        Failed,  // see `failure`
        Stopped, // after stop(), once nothing is in flight any more
    };
    // Why a Wait waits.
    enum Reason {
        Slot,     // for the next message's slot on the pace's grid
        Hold,     // the message before was taken late: this one keeps its interval from it
        InFlight, // the service has not taken the message before yet
    };
    // Why a transfer failed.
    enum Failure {
        Gone,    // PortCheck::Gone
        Stalled, // PortCheck::Stalled
        Shared,  // PortCheck::Shared
        Dropped, // the server overran while message `message` was in flight
    };
    Kind kind = Wait;
    Reason reason = Slot;
    Failure failure = Gone;
    std::chrono::steady_clock::time_point at{};
    std::size_t message = 0; // from 1
    std::size_t begin = 0;
    std::size_t end = 0;
    // InFlight: the next message's slot has come and the service still has
    // the one before: the transfer is seen waiting for it.
    bool late = false;
};

// One transfer's pace: message k (from 0) goes at start + (k + 1) intervals,
// so that lateness does not add up; never before the port can take it, nor
// sooner after the one before was taken than earliestNextSend allows, which
// moves the grid on by as much.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    // `stream` is the whole SysEx stream, kept by the caller for the
    // transfer; `poll` is how often a message in flight is looked at;
    // `lead` how long before its time a message is answered Send (the look
    // itself takes a while), with `at` its time. Cannot fail.
    Pacer(const unsigned char* stream, std::size_t length, std::chrono::milliseconds interval,
          std::chrono::milliseconds poll, std::chrono::milliseconds lead, Clock::time_point start);

    // What to do at `now`, given what the port showed. Cannot fail.
    PaceStep next(Clock::time_point now, const PortLook& look);
    // The message of the last Send went to the library. Cannot fail.
    void sent();
    // The caller's timer says the next message's slot has come, whatever
    // the clock reads (a timer counts in whole milliseconds). Cannot fail.
    void slotCame() { slotCame_ = true; }
    // No message goes after this; the one in flight is followed until taken.
    // Cannot fail.
    void stop() { stopped_ = true; }

    // The next message's slot on the grid. Cannot fail.
    Clock::time_point slot() const;
    // The bytes handed over so far. Cannot fail.
    std::size_t position() const { return pos_; }

private:
    const unsigned char* stream_;
    std::size_t length_;
    std::chrono::milliseconds interval_;
    std::chrono::milliseconds poll_;
    std::chrono::milliseconds lead_;
    Clock::time_point start_;
    std::size_t sent_ = 0; // messages handed over
    std::size_t pos_ = 0;
    bool slotCame_ = false;
    bool stopped_ = false;
    // What the message answered Send ends at, and how far the grid moves
    // on once it goes.
    std::size_t sendEnd_ = 0;
    Clock::duration shift_{};
};
