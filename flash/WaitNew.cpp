// --wait-new: each named port counts once it is there anew.

#include "flash/WaitNew.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "flash/PortMatch.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"
#include "flash/Json.h"
#include "flash/Progress.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

using Clock = std::chrono::steady_clock;

// How often the port list is read while waiting.
constexpr std::chrono::milliseconds kLookAgain{250};

// One named port while it is awaited.
struct Awaited {
    std::string word;
    std::string startName; // the port it named at the start; "" when none
    std::string startId;   // that port's identity, where the service tells one
    bool gone = false;     // seen missing since the start
    bool there = false;    // there anew and taking a connection
    std::string why;       // why it does not count yet
};

// The output that reads the list, kept for the whole wait so that the
// service's port identities count from the start; none while no service
// answers.
std::unique_ptr<MidiOutput> makeLook() {
    try {
        return std::make_unique<MidiOutput>(kFlashClientName);
    } catch (const MidiFailure&) {
    }
    return nullptr;
}

// Whether port `name` takes a connection from an output of ours now: opened
// and closed at once, nothing sent. "" when it does; else why not.
std::string refusal(const std::string& name) {
    try {
        MidiOutput out(kFlashClientName);
        out.openNamed(name);
    } catch (const MidiFailure& e) {
        return e.what();
    }
    return "";
}

std::string quoted(const std::vector<Awaited>& ports, bool pendingOnly) {
    std::string text;
    for (const Awaited& p : ports)
        if (!pendingOnly || !p.there)
            text += (text.empty() ? "'" : ", '") + shownText(p.word) + "'";
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

int waitForNewPorts(const std::vector<std::string>& words, std::chrono::seconds wait, bool json,
                    Console& console, SignalWatch& signals) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::unique_ptr<MidiOutput> look = makeLook();
    std::vector<Awaited> ports;
    const std::vector<std::string> atStart = look ? look->portNames() : std::vector<std::string>{};
    for (const std::string& word : words) {
        Awaited p;
        p.word = word;
        const PortMatch match = matchPort(atStart, word);
        if (match.kind == PortMatch::Found) {
            p.startName = atStart[match.index];
            p.startId = look->portIdentity(p.startName);
        }
        ports.push_back(p);
    }
    std::vector<std::string> pending;
    for (const Awaited& p : ports)
        pending.push_back(p.word);
    if (json)
        emitJson(console.out,
                 jsonEvent("waiting_new").texts("ports", pending).number("wait_s", wait.count()));
    else
        console.err << "Waiting up to " << wait.count() << " s for "
                    << (ports.size() == 1 ? "port " : "ports ") << quoted(ports, false)
                    << " to appear anew (a port there now counts once it has gone and come "
                       "back)...\n";
    console.err.flush();

    for (;;) {
        if (!look)
            look = makeLook();
        const std::vector<std::string> names =
            look ? look->portNames() : std::vector<std::string>{};
        for (Awaited& p : ports) {
            if (p.there)
                continue;
            const PortMatch match = matchPort(names, p.word);
            if (match.kind != PortMatch::Found) {
                p.gone = true;
                p.why = match.kind == PortMatch::Ambiguous ? "it names more than one port"
                                                           : "not listed";
                continue;
            }
            const std::string& name = names[match.index];
            const bool anew = p.startName.empty() || p.gone || name != p.startName ||
                              (!p.startId.empty() && look->portIdentity(name) != p.startId);
            if (!anew) {
                p.why = "the port there at the start has not gone yet";
                continue;
            }
            // Listed is not enough: an instrument that has just appeared may
            // not take a connection yet.
            p.why = refusal(name);
            p.there = p.why.empty();
        }
        if (std::all_of(ports.begin(), ports.end(), [](const Awaited& p) { return p.there; }))
            return -1;
        if (Clock::now() >= deadline) {
            std::string reasons;
            for (const Awaited& p : ports)
                if (!p.there)
                    reasons += (reasons.empty() ? "" : "; ") + ("'" + shownText(p.word) + "': ") +
                               shownText(p.why);
            complain(console, "waited " + std::to_string(wait.count()) + " s for " +
                                  quoted(ports, true) + " to appear anew: " + reasons);
            return kExitMidi;
        }
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(kLookAgain, deadline - Clock::now()));
        waitForStop(signals, static_cast<int>(std::max<long long>(pause.count(), 0)));
        signals.update();
        if (signals.first()) {
            complain(console, std::string("stopped by ") + signalName(signals.first()) +
                                  " while waiting for " + quoted(ports, true) +
                                  " to appear anew; nothing was sent");
            return 128 + signals.first();
        }
    }
}
