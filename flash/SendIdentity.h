#pragma once
// `send --identify`: which instrument is on each port and which firmware it
// runs, before the first message and once it answers again after "done".

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash/PortSender.h"
#include "midi/identity/IdentityReply.h"

#include "flash/Json.h"

class MidiOutput;
class SignalWatch;
struct Console;
struct RunPort;

// How long an instrument is given after "done" to restart and answer again
// when --wait gives no time: an instrument that writes its new firmware and
// restarts takes seconds, a slow one tens of them.
constexpr std::chrono::seconds kIdentifyAfterDefault{30};

// What one port's instrument answered around its update: for people, for the
// JSON events and for the log.
struct PortIdentities {
    std::optional<DeviceIdentity> before; // "identity_before"; none: no answer
    std::optional<DeviceIdentity> after;  // "identity_after"; none: no answer, or not asked
    std::string beforeProblem;            // why there is none before
    std::string afterProblem;             // why there is none after
    // After "done" the port went and came back (or came back as another port).
    bool restarted = false;
};

// A port's answer as the log keeps it (identity_before, identity_after):
// the identity's fields, as `identify --json` gives them, or only a
// "problem" saying why there is none. Cannot fail.
JsonObject identityLogObject(const std::optional<DeviceIdentity>& identity,
                             const std::string& problem);

// One update's asking, around its transfer. Only the coordinating thread
// calls it, while the run holds the ports' locks.
class IdentifyAround {
public:
    // For the run's `ports`, named on the command line by `words` (in the
    // same order). Cannot fail.
    IdentifyAround(const std::vector<RunPort>& ports, const std::vector<std::string>& words,
                   bool json, Console& console);
    ~IdentifyAround();
    IdentifyAround(const IdentifyAround&) = delete;
    IdentifyAround& operator=(const IdentifyAround&) = delete;

    // Asks every port at once, before any is opened for the transfer, and
    // tells each answer, or that there was none (the port is sent to all the
    // same). A port whose outcome is already Failed (another update holds
    // it) is not asked. Cannot fail.
    void before(const std::vector<PortOutcome>& outcomes);
    // For each port that is Done: waits up to `bound` for its instrument to
    // go and come back (a restart into the new firmware), asking it again and
    // again once it is back until it answers; one that is never seen going is
    // asked once the time is up. Ends early at a stop request, said. Tells
    // each answer in JSON. Cannot fail.
    void after(const std::vector<PortOutcome>& outcomes, std::chrono::seconds bound,
               SignalWatch& signals);
    // "NAME: identity before → after: ..." per port on standard output, in
    // text only. Cannot fail.
    void tell() const;
    // What each port answered, in the run's order.
    const std::vector<PortIdentities>& identities() const { return identities_; }

private:
    std::vector<RunPort> ports_;
    std::vector<std::string> words_;
    bool json_;
    Console& console_;
    std::vector<PortIdentities> identities_;
    // Asks the service what tells each port from one registered again under
    // its name, from before the transfer on; none when it cannot be made.
    std::unique_ptr<MidiOutput> look_;
    std::vector<std::string> startIds_;
    bool askedAfter_ = false;
};
