// The send command: checks before anything is opened, then one thread per
// port on a shared schedule, with this thread watching the signals and
// telling the progress.

#include "flash/Send.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "texts/FrontEndTexts.h"
#include "firmware/core/Sha256.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"
#include "flash/Firmware.h"
#include "flash/Json.h"
#include "flash/PortMatch.h"
#include "flash/PortSender.h"
#include "flash/Ports.h"
#include "flash/Progress.h"
#include "flash/QueuedConsole.h"
#include "flash/SendIdentity.h"
#include "flash/SendLog.h"
#include "flash/WaitNew.h"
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
        emitJson(
            console.out,
            jsonEvent("waiting").texts("ports", missing).number("wait_s", options.wait.count()));
        return;
    }
    console.err << "Waiting up to " << options.wait.count() << " s for "
                << (missing.size() == 1 ? "port " : "ports ") << quotedList(missing)
                << " to appear and take a connection...\n";
    console.err.flush();
}

int signalStatus(int signal) {
    return 128 + signal;
}

// Finds the ports the words name in the service's list; with a wait, looks
// again until every one is listed and takes a connection, or the time is up,
// or `signals` (given with a wait) brings a stop. Returns the exit status
// when it cannot go on (after saying why), else -1 with the list in `offer`
// and the ports in `chosen`.
int findPorts(const SendOptions& options, MidiOffer& offer, std::vector<std::size_t>& chosen,
              Console& console, SignalWatch* signals) {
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
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(kPortLookAgain, deadline - Clock::now()));
        if (!signals) {
            std::this_thread::sleep_for(pause);
            continue;
        }
        waitForStop(*signals, static_cast<int>(pause.count()));
        signals->update();
        if (signals->first()) {
            complain(console, std::string("stopped by ") + signalName(signals->first()) +
                                  " while waiting for " + quotedList(missing) +
                                  "; nothing was sent");
            return signalStatus(signals->first());
        }
    }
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
                leaveNow(status);
            return;
        }
    }
}

// Takes the lock of every port of the run before any is opened; false when
// another update holds one, whose outcome is then Failed. A lock that cannot
// be had at all is said once (and for each port in JSON) and the send goes
// on without it: the usual causes are a lock folder that another user made
// and closed to others, or a computer without /run/lock, and refusing then
// would leave the user no way to update, or let any other user stop every
// update. The lock only guards against two updates at once, and two run in
// that state both warn.
bool takeLocks(const std::vector<RunPort>& ports, Progress& progress,
               std::vector<PortOutcome>& outcomes, std::vector<PortLock>& locks, Console& console) {
    bool allFree = true;
    std::set<std::string> said;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortLock::Result taken = PortLock::take(servicePortName(ports[i].name));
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
            progress.unlocked(i, taken.problem);
            // The problem names the lock file: shown as paths are.
            if (said.insert(taken.problem).second)
                complain(console, "warning: no other update can be kept off the ports: " +
                                      shownPath(taken.problem) + ". Sending anyway.");
            break;
        }
    }
    return allFree;
}

// The other programs connected to open port `i`: they refuse it (said, and
// its outcome Failed), or with --shared-port are warned of and let be.
// False when the port is refused.
bool aloneOrShared(const SendOptions& options, const std::vector<RunPort>& ports, std::size_t i,
                   std::vector<PortOutcome>& outcomes, Console& console) {
    const std::vector<std::string>& others = outcomes[i].otherSenders;
    if (others.empty())
        return true;
    std::string names;
    for (const std::string& other : others)
        names += (names.empty() ? "" : ", ") + shownText(other);
    const std::string port = shownText(ports[i].name);
    if (!options.sharedPort) {
        outcomes[i].result = PortResult::Failed;
        outcomes[i].error = kOtherSenderText;
        complain(console, std::string(kOtherSenderText) + ": " + port + "\n" +
                              kOtherSenderNamesText + ": " + names + "\n" + kOtherSenderMixText +
                              ", then send again, or send with --shared-port to send anyway.");
        return false;
    }
    if (options.json)
        emitJson(console.out,
                 jsonEvent("shared_port").text("port", ports[i].name).texts("connected", others));
    complain(console,
             std::string("warning: ") + kOtherSenderText + ": " + port + " (" +
                 kOtherSenderNamesText + ": " + names +
                 "). Sending anyway (--shared-port): its messages may mix into the update.");
    return true;
}

// aloneOrShared for every port of the run. False when any port is refused.
bool checkOtherSenders(const SendOptions& options, const std::vector<RunPort>& ports,
                       std::vector<PortOutcome>& outcomes, Console& console) {
    bool alone = true;
    for (std::size_t i = 0; i < ports.size(); ++i)
        alone = aloneOrShared(options, ports, i, outcomes, console) && alone;
    return alone;
}

// When each port's schedule started (or, for one never started, when the
// run began to try it) and when its result was final, for the log.
struct PortTimes {
    std::vector<Clock::time_point> start;
    std::vector<Clock::time_point> end;
};

// When the ports of a run start their schedules, and so whether a port that
// cannot be opened or is refused holds up the others.
enum class StartPolicy {
    // Every port opens before any is sent to, and all start together on one
    // shared schedule; a port that cannot be opened or is refused stops the
    // run for every port.
    Together,
    // --keep-going: each port starts its own schedule once it is open and
    // alone (or shared with --shared-port), so that a port slow to open,
    // refused or failing holds up no other; each keeps the pace from its own
    // start. Ports already Failed (held by another update) get no thread.
    EachAsItOpens,
};

// Opens every port not refused yet on a thread of its own, starts them as
// `policy` says and tells the progress until every thread has ended.
// Returns why the ports that never started did not ("not sent" when no
// better reason is known); `threadProblem` says when not every thread could
// start.
std::string coordinate(StartPolicy policy, const SendOptions& options, const LoadedFirmware& fw,
                       const std::vector<RunPort>& ports, SignalWatch& signals,
                       QueuedConsole& queued, Progress& progress,
                       std::vector<PortOutcome>& outcomes, PortTimes& times,
                       std::string& threadProblem) {
    const bool together = policy == StartPolicy::Together;
    SendHub hub;
    std::vector<PortJob> jobs(ports.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports.size() && threadProblem.empty(); ++i) {
        if (outcomes[i].result == PortResult::Failed)
            continue; // held by another update: said already
        jobs[i] = {i,
                   ports[i].name,
                   fw.data(),
                   fw.size(),
                   options.interval,
                   options.stallTimeout,
                   options.sharedPort};
        try {
            threads.emplace_back(sendToPort, std::cref(jobs[i]), std::ref(hub),
                                 std::ref(outcomes[i]));
        } catch (const std::system_error& e) {
            threadProblem = e.what();
        }
    }

    std::size_t opened = 0, openFailed = 0, finished = 0;
    bool anyStarted = false;
    bool stopping = false;
    auto startPort = [&](std::size_t port) {
        if (stopping || !aloneOrShared(options, ports, port, outcomes, queued.console())) {
            hub.drop(port);
            return;
        }
        const Clock::time_point start = Clock::now();
        hub.start(port, start);
        progress.started(port, start);
        times.start[port] = start;
        anyStarted = true;
    };
    auto handle = [&](const std::vector<PortEvent>& events) {
        for (const PortEvent& e : events) {
            opened += e.kind == PortEvent::Opened;
            openFailed += e.kind == PortEvent::OpenFailed;
            finished += e.kind == PortEvent::Finished;
            if (e.kind == PortEvent::Finished)
                times.end[e.port] = e.at;
            progress.event(e, outcomes);
            if (e.kind == PortEvent::Opened && !together)
                startPort(e.port);
        }
    };

    // Together: once every port is open, or one could not be, or a signal
    // came, the whole run starts or stops at once.
    std::string notSent = "not sent";
    bool decided = !together;
    auto startOrStopAll = [&] {
        decided = true;
        const bool alone = threadProblem.empty() && openFailed == 0 && !signals.first() &&
                           checkOtherSenders(options, ports, outcomes, queued.console());
        if (alone && !options.dryRun) {
            const Clock::time_point start = Clock::now();
            hub.start(start);
            progress.started(start);
            std::fill(times.start.begin(), times.start.end(), start);
            anyStarted = true;
            return;
        }
        hub.stop();
        stopping = true;
        notSent = options.dryRun && alone ? "dry run: opened, nothing sent"
                  : openFailed > 0        ? "not sent: another port could not be opened"
                  : threadProblem.empty() && !signals.first() && !alone
                      ? "not sent: another program is connected to another port of this run"
                      : "not sent";
    };

    for (;;) {
        if (!decided &&
            (!threadProblem.empty() || opened + openFailed >= threads.size() || signals.first()))
            startOrStopAll();
        if (decided && finished >= threads.size())
            break;
        // Before the start there is no progress to refresh.
        waitForNews(signals, hub.wakeup(), decided ? progress.refreshMs() : -1);
        signals.update();
        if (decided && signals.first() && !stopping) {
            hub.stop();
            stopping = true;
        }
        // Opening waits on the MIDI server, and one that is stopped answers
        // never: a second signal then leaves at once, which is safe only
        // while nothing has been sent. Once sending, no step waits for good.
        if (decided && signals.count() > 1 && !anyStarted) {
            complain(queued.console(), "stopped again: leaving at once; nothing was sent");
            queued.waitWritten(kReportWait);
            leaveNow(signalStatus(signals.first()));
        }
        handle(hub.takeEvents());
        if (decided)
            progress.refresh(Clock::now());
    }
    for (std::thread& t : threads)
        t.join();
    handle(hub.takeEvents());
    return notSent;
}

// The log's line for each port of the run, its times on the wall clock.
std::vector<LogEntry> logEntries(const SendOptions& options, const LoadedFirmware& fw,
                                 const std::string& digest, const std::vector<RunPort>& ports,
                                 const std::vector<PortOutcome>& outcomes, const PortTimes& times,
                                 const std::string& notSent) {
    const Clock::time_point steadyNow = Clock::now();
    const WallClock::time_point wallNow = WallClock::now();
    auto wall = [&](Clock::time_point t) {
        return wallNow - std::chrono::duration_cast<WallClock::duration>(steadyNow - t);
    };
    const TransferPlan plan = planTransfer(fw.data(), fw.size(), options.interval);
    std::vector<LogEntry> entries(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        LogEntry& e = entries[i];
        e.start = wall(times.start[i]);
        e.end = wall(std::max(times.start[i], times.end[i]));
        e.port = ports[i].name;
        e.file = options.file;
        if (fw.container)
            e.header = fw.header();
        e.sha256 = digest;
        e.bytes = outcomes[i].bytes;
        e.total = fw.size();
        e.messages = outcomes[i].messages;
        e.messageTotal = plan.messages;
        e.result = outcomes[i].result;
        e.error = outcomes[i].error.empty() && outcomes[i].result == PortResult::NotSent
                      ? notSent
                      : outcomes[i].error;
    }
    return entries;
}

// Appends every entry; when one cannot be written, says so and returns the
// status made at least 1.
int writeLog(SendLog& log, const std::vector<LogEntry>& entries, const std::string& path,
             Console& console, int status) {
    for (const LogEntry& entry : entries) {
        const std::string problem = log.append(entry);
        if (problem.empty())
            continue;
        complain(console, "could not write to the log " + shownPath(path) + ": " + problem);
        return std::max(status, kExitInput);
    }
    return status;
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
        complain(console, loadFailureText(loaded, fw, options.file, shownPath(options.file)));
        return kExitInput;
    }

    // Before the wait and the ports: a run that could not be logged is refused
    // with nothing sent.
    SendLog log;
    if (!options.logFile.empty()) {
        const std::string problem = log.open(options.logFile);
        if (!problem.empty()) {
            complain(console, "cannot append to the log " + shownPath(options.logFile) + ": " +
                                  problem + ". Nothing was sent.");
            return kExitInput;
        }
    }

    // A wait may last minutes: a stop during it is reported rather than left
    // to end the program unsaid. Otherwise a signal ends the program as usual
    // until the ports are found: nothing is open.
    std::optional<SignalWatch> watch;
    if (options.wait.count() > 0 || options.waitNew.count() > 0)
        watch.emplace();
    if (options.waitNew.count() > 0) {
        const int waited =
            waitForNewPorts(options.ports, options.waitNew, options.json, console, *watch);
        if (waited >= 0)
            return waited;
    }
    MidiOffer offer;
    std::vector<std::size_t> chosen;
    const int found = findPorts(options, offer, chosen, console, watch ? &*watch : nullptr);
    if (found >= 0)
        return found;
    const TransferPlan plan = planTransfer(fw.data(), fw.size(), options.interval);
    if (plan.largest > offer.maxMessage) {
        // The backend would drop it and leave the instrument with part of an update.
        complain(console, tooLongText(plan.largest, offer.maxMessage, shownPath(options.file)));
        return kExitInput;
    }
    // A port that takes less than the service carries (a receiver's input
    // pool, a rawmidi buffer) would lose that message and every later one.
    for (std::size_t i : chosen) {
        if (i < offer.portMax.size() && plan.largest > offer.portMax[i]) {
            complain(console, shownText(offer.names[i]) + ": " + kPortTooShortText + ": " +
                                  std::to_string(plan.largest) + " bytes; it takes at most " +
                                  std::to_string(offer.portMax[i]) + ". Nothing was sent.");
            return kExitInput;
        }
    }
    // From here on a signal stops the ports, in this thread and in every
    // thread started after it, the MIDI library's included.
    if (!watch)
        watch.emplace();
    SignalWatch& signals = *watch;
    // From here on nothing this thread writes waits for a reader.
    QueuedConsole queued(console);
    Console& shown = queued.console();

    std::vector<RunPort> ports;
    for (std::size_t i : chosen)
        ports.push_back({i + 1, offer.names[i]});
    Progress progress(shown, options.json, ports, plan.messages, fw.size(), options.interval);
    // For the log of a script: which firmware this is.
    const std::string digest = options.json || log.isOpen() ? sha256Hex(fw.data(), fw.size()) : "";
    const std::string header = fw.header();
    progress.plan(options.file, fw.container ? &header : nullptr, digest, plan, options.dryRun);

    std::vector<PortOutcome> outcomes(ports.size());
    std::vector<PortLock> locks;
    std::string notSent;
    std::string threadProblem;
    PortTimes times{std::vector<Clock::time_point>(ports.size(), Clock::now()),
                    std::vector<Clock::time_point>(ports.size(), Clock::now())};
    const bool keepGoing = options.keepGoing && !options.dryRun;
    if (keepGoing)
        progress.countPorts();
    // Asked while the locks keep other updates off, and never during a transfer.
    std::optional<IdentifyAround> around;
    if (!takeLocks(ports, progress, outcomes, locks, shown) && !keepGoing) {
        notSent = "not sent: another update is sending to another port of this run";
    } else {
        if (options.identify && !options.dryRun) {
            around.emplace(ports, options.ports, options.json, shown);
            around->before(outcomes);
        }
        notSent =
            coordinate(keepGoing ? StartPolicy::EachAsItOpens : StartPolicy::Together, options, fw,
                       ports, signals, queued, progress, outcomes, times, threadProblem);
    }
    // Asked again while the locks are held; a stop ends the wait.
    if (around && !signals.first()) {
        progress.endLive();
        around->after(outcomes, options.wait.count() > 0 ? options.wait : kIdentifyAfterDefault,
                      signals);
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
    if (log.isOpen() && !options.dryRun) {
        std::vector<LogEntry> entries =
            logEntries(options, fw, digest, ports, outcomes, times, notSent);
        // The instrument's answers, when it was asked.
        for (std::size_t i = 0; around && i < entries.size(); ++i) {
            const PortIdentities& ids = around->identities()[i];
            entries[i].identityBefore = identityLogObject(ids.before, ids.beforeProblem);
            entries[i].identityAfter = identityLogObject(ids.after, ids.afterProblem);
        }
        status = writeLog(log, entries, options.logFile, shown, status);
    }
    progress.finish(outcomes, status, signals.first(), notSent);
    if (around)
        around->tell();
    awaitReport(queued, signals, status);
    return status;
}
