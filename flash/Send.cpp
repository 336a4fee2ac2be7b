// The send command: checks before anything is opened, then one thread per
// port on a shared schedule, with this thread watching the signals and
// telling the progress.

#include "flash/Send.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <set>
#include <thread>

#include "firmware/core/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"
#include "flash/Firmware.h"
#include "flash/Json.h"
#include "flash/PortSender.h"
#include "flash/Ports.h"
#include "flash/Progress.h"
#include "flash/QueuedConsole.h"
#include "firmware/core/PortMatch.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/PortLock.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// How long the report may take to reach its readers once a signal has come:
// a writer stuck on a reader who does not read is then left behind.
constexpr std::chrono::milliseconds kReportWait{2000};
// How often a wait for the report's readers looks for a signal.
constexpr std::chrono::milliseconds kSignalCheck{100};
// How often --wait looks at the port list again.
constexpr std::chrono::milliseconds kPortLookAgain{250};

std::string listing(const std::vector<std::string>& names, const std::vector<std::size_t>& which) {
    std::string text;
    for (std::size_t i : which)
        text += "\n  " + portEntry(i, shownText(names[i]));
    return text;
}

std::vector<std::size_t> allOf(const std::vector<std::string>& names) {
    std::vector<std::size_t> all(names.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

// The ports the words name, in the order given; false after saying why.
// With `unknownIn`, a word that names no port is added there instead, unsaid.
bool resolvePorts(const std::vector<std::string>& words, const std::vector<std::string>& names,
                  std::vector<std::size_t>& chosen, Console& console,
                  std::vector<std::string>* unknownIn = nullptr) {
    for (const std::string& word : words) {
        const PortMatch match = matchPort(names, word);
        if (match.kind == PortMatch::Unknown && unknownIn) {
            unknownIn->push_back(word);
            continue;
        }
        if (match.kind == PortMatch::Unknown) {
            complain(console, "no MIDI output port is '" + shownText(word) +
                                  "'. The ports are:" + listing(names, allOf(names)));
            return false;
        }
        if (match.kind == PortMatch::Ambiguous) {
            complain(console, "'" + shownText(word) + "' could be more than one MIDI output port:" +
                                  listing(names, match.candidates) +
                                  "\nName one by its number or its whole name.");
            return false;
        }
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            // The same instrument fed twice at once would get a mix of both.
            if (chosen[i] == match.index) {
                complain(console, "'" + shownText(words[i]) + "' and '" + shownText(word) +
                                      "' are the same port: " +
                                      portEntry(match.index, shownText(names[match.index])));
                return false;
            }
        }
        chosen.push_back(match.index);
    }
    return true;
}

// Whether port `name` takes a connection from an output of ours now: opened
// with the connection check, closed at once, nothing sent. "" when it does;
// else why not.
std::string tryConnection(const std::string& name) {
    try {
        MidiOutput out(kFlashClientName);
        out.openNamed(name);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string quotedList(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "'" : ", '") + shownText(w) + "'";
    return text;
}

// Tells once what the run waits for: on standard error, or as a JSON event.
void sayWaiting(const SendOptions& options, const std::vector<std::string>& missing,
                Console& console) {
    if (options.json) {
        std::string list = "[";
        for (const std::string& w : missing)
            list += (list.size() > 1 ? "," : "") + jsonString(w);
        console.out << JsonObject()
                           .text("event", "waiting")
                           .raw("ports", list + "]")
                           .number("wait_s", options.wait.count())
                           .str()
                    << "\n";
        console.out.flush();
        return;
    }
    console.err << "Waiting up to " << options.wait.count() << " s for "
                << (missing.size() == 1 ? "port " : "ports ") << quotedList(missing)
                << " to appear and take a connection...\n";
    console.err.flush();
}

// Finds the ports the words name in the service's list; with a wait, looks
// again until every one is listed and takes a connection, or the time is up.
// Returns the exit status when it cannot go on (after saying why), else -1
// with the list in `offer` and the ports in `chosen`.
int findPorts(const SendOptions& options, MidiOffer& offer, std::vector<std::size_t>& chosen,
              Console& console) {
    const bool waiting = options.wait.count() > 0;
    const Clock::time_point deadline = Clock::now() + options.wait;
    bool said = false;
    std::vector<std::string> connected; // ports seen taking a connection
    for (;;) {
        std::vector<std::string> missing;
        std::string why;
        chosen.clear();
        const std::string problem = listOutputs(offer);
        if (!problem.empty() && !waiting) {
            complain(console, problem);
            return kExitMidi;
        }
        if (problem.empty() && offer.names.empty() && !waiting) {
            complain(console, kNoPortText);
            return kExitMidi;
        }
        if (!problem.empty()) {
            missing = options.ports;
            why = problem;
        } else if (!resolvePorts(options.ports, offer.names, chosen, console,
                                 waiting ? &missing : nullptr)) {
            return kExitInput;
        }
        if (missing.empty() && waiting) {
            // Listed is not enough: an instrument that has just appeared may
            // not take a connection yet.
            for (std::size_t i : chosen) {
                const std::string& name = offer.names[i];
                if (std::find(connected.begin(), connected.end(), name) != connected.end())
                    continue;
                const std::string refused = tryConnection(name);
                if (refused.empty()) {
                    connected.push_back(name);
                } else {
                    missing.push_back(name);
                    why = refused;
                }
            }
        }
        if (missing.empty())
            return -1;
        if (Clock::now() >= deadline) {
            complain(console, "waited " + std::to_string(options.wait.count()) + " s for " +
                                  quotedList(missing) + ": " +
                                  (why.empty() ? "not listed" : shownText(why)));
            return kExitMidi;
        }
        if (!said) {
            sayWaiting(options, missing, console);
            said = true;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(kPortLookAgain, deadline - Clock::now()));
    }
}

int signalStatus(int signal) {
    return 128 + signal;
}

// Lets the report reach its readers: for as long as they take while no
// signal has come (the ports are closed and unlocked by then), kReportWait
// once one has. Then a writer stuck in a write cannot be called back, and
// the program leaves with `status` at once.
void awaitReport(QueuedConsole& queued, SignalWatch& signals, int status) {
    while (!queued.waitWritten(kSignalCheck)) {
        signals.update();
        if (signals.first()) {
            if (!queued.waitWritten(kReportWait))
                std::_Exit(status);
            return;
        }
    }
}

// Takes the lock of every port of the run before any is opened; false when
// another update holds one, whose outcome is then Failed. A lock that cannot
// be had at all is said once and the send goes on without it: the usual
// causes are a runtime folder gone (a terminal multiplexer that outlived its
// login keeps the old XDG_RUNTIME_DIR) or a folder under /tmp that another
// user made first, and refusing then would leave the user no way to update,
// or let any other user stop every update. The lock only guards against two
// updates at once, and two run in that session both warn.
bool takeLocks(const std::vector<RunPort>& ports, Progress& progress,
               std::vector<PortOutcome>& outcomes, std::vector<PortLock>& locks, Console& console) {
    bool allFree = true;
    std::set<std::string> said;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortLock::Result taken = PortLock::take(ports[i].name);
        switch (taken.kind) {
        case PortLock::Result::Taken:
            locks.push_back(std::move(taken.lock));
            break;
        case PortLock::Result::Held:
            outcomes[i].result = PortResult::Failed;
            outcomes[i].error = kPortBusyText;
            if (taken.holder > 0)
                outcomes[i].error += " (process " + std::to_string(taken.holder) + ")";
            progress.held(i, taken.holder);
            allFree = false;
            break;
        case PortLock::Result::Unavailable:
            // The problem names the lock file: shown as paths are.
            if (said.insert(taken.problem).second)
                complain(console, "warning: no other update can be kept off the ports: " +
                                      shownPath(taken.problem) + ". Sending anyway.");
            break;
        }
    }
    return allFree;
}

// Opens every port on a thread of its own, then, when all are open and no
// signal came, sends on one shared schedule until each port has finished.
// Returns why the ports that never started did not ("" when all did);
// `threadProblem` says when not every thread could start.
std::string sendToAll(const SendOptions& options, const LoadedFirmware& fw,
                      const std::vector<RunPort>& ports, SignalWatch& signals,
                      QueuedConsole& queued, Progress& progress, std::vector<PortOutcome>& outcomes,
                      std::string& threadProblem) {
    SendHub hub;
    std::vector<PortJob> jobs(ports.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        jobs[i] = {i, ports[i].name, fw.data(), fw.size(), options.interval, options.stallTimeout};
        try {
            threads.emplace_back(sendToPort, std::cref(jobs[i]), std::ref(hub),
                                 std::ref(outcomes[i]));
        } catch (const std::system_error& e) {
            threadProblem = e.what();
            break;
        }
    }

    // Every port opens before any is sent to.
    std::size_t opened = 0, openFailed = 0, finished = 0;
    auto handle = [&](const std::vector<PortEvent>& events) {
        for (const PortEvent& e : events) {
            opened += e.kind == PortEvent::Opened;
            openFailed += e.kind == PortEvent::OpenFailed;
            finished += e.kind == PortEvent::Finished;
            progress.event(e, outcomes);
        }
    };
    while (threadProblem.empty() && opened + openFailed < ports.size() && !signals.first()) {
        waitForNews(signals, hub.wakeup(), -1);
        signals.update();
        handle(hub.takeEvents());
    }

    std::string notSent;
    const bool go = threadProblem.empty() && openFailed == 0 && !signals.first() && !options.dryRun;
    if (go) {
        const Clock::time_point start = Clock::now();
        hub.start(start);
        progress.started(start);
    } else {
        hub.stop();
        notSent = options.dryRun && !signals.first() && openFailed == 0
                      ? "dry run: opened, nothing sent"
                  : openFailed > 0 ? "not sent: another port could not be opened"
                                   : "not sent";
    }
    bool stopping = !go;
    while (finished < threads.size()) {
        waitForNews(signals, hub.wakeup(), progress.refreshMs());
        signals.update();
        if (signals.first() && !stopping) {
            hub.stop();
            stopping = true;
        }
        // Opening waits on the MIDI server, and one that is stopped answers
        // never: a second signal then leaves at once, which is safe only
        // while nothing has been sent. Once sending, no step waits for good.
        if (signals.count() > 1 && !go) {
            complain(queued.console(), "stopped again: leaving at once; nothing was sent");
            queued.waitWritten(kReportWait);
            std::_Exit(signalStatus(signals.first()));
        }
        handle(hub.takeEvents());
        progress.refresh(Clock::now());
    }
    for (std::thread& t : threads)
        t.join();
    handle(hub.takeEvents());
    return notSent;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

int runSend(const SendOptions& options, Console& console) {
    // The file first: nothing is opened for a file that cannot go out whole.
    std::string key;
    if (!chooseKey(options.keyFile, key, console))
        return kExitInput;
    // The MIDI service's limit is known only once it is asked, below.
    LoadedFirmware fw;
    const LoadResult loaded = loadFirmware(options.file, decipherWith(key), kAnyMessageSize, fw);
    if (loaded != LoadResult::Loaded) {
        std::string problem = loadResultText(loaded);
        if (loaded == LoadResult::BadStream)
            problem += ": " + faultText(fw.fault);
        problem += ": " + shownPath(options.file);
        const std::string reason =
            loaded == LoadResult::OpenFailed ? openFailureReason(options.file) : "";
        complain(console, problem + (reason.empty() ? "" : ": " + reason));
        return kExitInput;
    }

    MidiOffer offer;
    std::vector<std::size_t> chosen;
    const int found = findPorts(options, offer, chosen, console);
    if (found >= 0)
        return found;
    const TransferPlan plan = planTransfer(fw.data(), fw.size(), options.interval);
    if (plan.largest > offer.maxMessage) {
        // The backend would drop it and leave the instrument with part of an update.
        complain(console, std::string(loadResultText(LoadResult::TooLong)) + ": " +
                              std::to_string(plan.largest) + " bytes, at most " +
                              std::to_string(offer.maxMessage) + ": " + shownPath(options.file));
        return kExitInput;
    }
    // Until here a signal ends the program as usual: nothing is open. From
    // here on it stops the ports, in this thread and in every thread started
    // after it, the MIDI library's included.
    SignalWatch signals;
    // From here on nothing this thread writes waits for a reader.
    QueuedConsole queued(console);
    Console& shown = queued.console();

    std::vector<RunPort> ports;
    for (std::size_t i : chosen)
        ports.push_back({i + 1, offer.names[i]});
    Progress progress(shown, options.json, ports, plan.messages, fw.size(), options.interval);
    progress.plan(options.file, plan, options.dryRun);

    std::vector<PortOutcome> outcomes(ports.size());
    std::vector<PortLock> locks;
    std::string notSent;
    std::string threadProblem;
    if (!takeLocks(ports, progress, outcomes, locks, shown)) {
        notSent = "not sent: another update is sending to another port of this run";
    } else {
        notSent = sendToAll(options, fw, ports, signals, queued, progress, outcomes, threadProblem);
    }
    // The ports are closed: another update may have them now.
    locks.clear();

    int status = kExitOk;
    if (!threadProblem.empty()) {
        complain(shown, "cannot start a thread for every port: " + threadProblem);
        status = kExitMidi;
    }
    for (const PortOutcome& o : outcomes)
        if (o.result == PortResult::Failed)
            status = kExitMidi;
    if (signals.first())
        status = signalStatus(signals.first());
    progress.finish(outcomes, status, signals.first(), notSent);
    awaitReport(queued, signals, status);
    return status;
}
