// send --identify: the Device Inquiry before the first message, and again
// once the instrument is back after "done".

#include "flash/SendIdentity.h"

#include <algorithm>
#include <ostream>

#include "flash/PortMatch.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"
#include "flash/Inquiry.h"
#include "flash/Json.h"
#include "flash/Progress.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// How often the port list is read while an instrument restarts.
constexpr std::chrono::milliseconds kLookAgain{250};

using Clock = std::chrono::steady_clock;

// The family and model appear twice, as their raw bytes in hex and as one number joined from them
// by fourteenBit, so a reader need not do the joining.
JsonObject identityJson(const DeviceIdentity& id) {
    return JsonObject()
        .number("device", id.channel)
        .text("manufacturer", spacedHex(id.manufacturer.data(), id.manufacturer.size()))
        .text("family", spacedHex(id.family.data(), id.family.size()))
        .number("family_number", fourteenBit(id.family))
        .text("model", spacedHex(id.model.data(), id.model.size()))
        .number("model_number", fourteenBit(id.model))
        .text("version", spacedHex(id.version.data(), id.version.size()))
        .text("version_dotted", dottedVersion(id.version));
}

// The key is written in both cases, with null for no identity, so a reader of the events can count
// on its being there.
void putIdentity(JsonObject& object, const char* key, const std::optional<DeviceIdentity>& id) {
    if (id)
        object.object(key, identityJson(*id));
    else
        object.null(key);
}

// The device, without its version: "manufacturer 43, family 273, model 418".
std::string deviceText(const DeviceIdentity& id) {
    return "manufacturer " + spacedHex(id.manufacturer.data(), id.manufacturer.size()) +
           ", family " + std::to_string(fourteenBit(id.family)) + ", model " +
           std::to_string(fourteenBit(id.model));
}

std::string identityText(const DeviceIdentity& id) {
    return deviceText(id) + ", version " + dottedVersion(id.version);
}

// The version is left out on purpose: it is what an update is expected to change, and tell()
// compares it separately.
bool sameDevice(const DeviceIdentity& a, const DeviceIdentity& b) {
    return a.manufacturer == b.manufacturer && a.family == b.family && a.model == b.model;
}

// The port `word` names in `names` now; "" when none.
std::string namedNow(const std::vector<std::string>& names, const std::string& word) {
    // Whatever is not Found gives "", which after() takes to mean that the port is not listed at
    // the moment.
    const PortMatch match = matchPort(names, word);
    return match.kind == PortMatch::Found ? names[match.index] : "";
}

// Two names A and B give 'A', 'B'; the separator goes before each name but the first, and no names
// give an empty text.
std::string quoted(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "'" : ", '") + shownText(n) + "'";
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

JsonObject identityLogObject(const std::optional<DeviceIdentity>& identity,
                             const std::string& problem) {
    return identity ? identityJson(*identity) : JsonObject().text("problem", problem);
}

// `words` runs parallel to `ports`: words[i] is what after() looks port i up by, so both must have
// the same order and length. The identities and start ids are sized to match and share that index.
IdentifyAround::IdentifyAround(const std::vector<RunPort>& ports,
                               const std::vector<std::string>& words, bool json, Console& console)
    : ports_(ports), words_(words), json_(json), console_(console), identities_(ports.size()),
      startIds_(ports.size()) {
    // The service is watched from now on, so that a restart between two
    // looks after the transfer is seen by the port's new identity.
    try {
        look_ = std::make_unique<MidiOutput>(kFlashClientName);
        for (std::size_t i = 0; i < ports_.size(); ++i)
            startIds_[i] = look_->portIdentity(ports_[i].name);
    } catch (const MidiFailure&) {
        // A failure here does not stop the update. after() tries to open the client again, and
        // start ids that were not read stay empty, which turns off the comparison with them.
        look_.reset();
    }
}

// Defined here, where MidiOutput is a complete type, as the unique_ptr needs to delete it.
IdentifyAround::~IdentifyAround() = default;

// Asks every port that has not failed already. `outcomes` may be shorter than the port list, even
// empty; a port without an outcome is asked.
void IdentifyAround::before(const std::vector<PortOutcome>& outcomes) {
    // The inquiry must not land in the middle of another update's stream.
    std::vector<std::string> names;
    // Leads from a place in `names` back to the port's index. With three ports of which port 1
    // failed, `asked` is {0, 2}, so answers[1] belongs to port 2.
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        if (i < outcomes.size() && outcomes[i].result == PortResult::Failed) {
            identities_[i].beforeProblem = "not asked: " + outcomes[i].error;
            continue;
        }
        names.push_back(ports_[i].name);
        asked.push_back(i);
    }
    // All ports are asked in one call, and the answers are read by position, one for each name in
    // the same order.
    const std::vector<InquiryAnswer> answers = askInstruments(names, kIdentifyListen);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        identities_[asked[k]].before = answers[k].identity;
        identities_[asked[k]].beforeProblem = answers[k].problem;
    }
    // A port not asked is refused already, and said so.
    for (std::size_t i : asked) {
        // A missing answer is only reported; nothing here changes an outcome or holds back the
        // transfer.
        PortIdentities& ids = identities_[i];
        if (json_) {
            JsonObject event = jsonEvent("identity_before");
            event.text("port", ports_[i].name);
            putIdentity(event, "identity", ids.before);
            if (!ids.before)
                event.text("problem", ids.beforeProblem);
            emitJson(console_.out, event);
            continue;
        }
        console_.err << shownText(ports_[i].name) << ": before the update: "
                     << (ids.before ? identityText(*ids.before)
                                    : shownText(ids.beforeProblem) +
                                          "; sending all the same (many instruments in their "
                                          "update mode do not answer)")
                     << "\n";
    }
    console_.err.flush();
}

// Each port moves from Waiting to Back once a restart is seen, and from Back to Answered once it
// replies. The loop ends when no port is Waiting or Back, at the deadline, or on a signal;
// whatever is still open then gets a reason in afterProblem.
void IdentifyAround::after(const std::vector<PortOutcome>& outcomes, std::chrono::seconds bound,
                           SignalWatch& signals) {
    // Lets tell() distinguish an inquiry that gave no identity from one that was never begun.
    askedAfter_ = true;
    enum State { NotAsked, Waiting, Back, Answered };
    const std::size_t n = ports_.size();
    std::vector<State> state(n, Waiting);
    // Set once a port is missing from a look and never cleared, so its next listing counts as a
    // return.
    std::vector<bool> gone(n, false);
    // The name a port is listed under now, which may differ from its name at the start; ask() uses
    // this one.
    std::vector<std::string> current(n);
    std::vector<std::string> awaited;
    for (std::size_t i = 0; i < n; ++i) {
        // Only a completed transfer is followed up. A port that failed, was stopped or has no
        // outcome gets its reason at once and is not waited for.
        if (i < outcomes.size() && outcomes[i].result == PortResult::Done) {
            awaited.push_back(ports_[i].name);
            continue;
        }
        state[i] = NotAsked;
        identities_[i].afterProblem = "not asked: the update is not complete";
    }
    // Second try, for when the constructor could not open the client. Start ids it did not read
    // are still empty, so a restart of those ports shows only by absence from a look or by a
    // changed name.
    if (!awaited.empty() && !look_) {
        std::string problem;
        try {
            look_ = std::make_unique<MidiOutput>(kFlashClientName);
        } catch (const MidiFailure& e) {
            problem = e.what();
        }
        // The loop's condition includes !look_, so it does nothing when the second try succeeded.
        for (std::size_t i = 0; i < n && !look_; ++i)
            if (state[i] == Waiting) {
                state[i] = NotAsked;
                identities_[i].afterProblem = "not asked: " + problem;
            }
        // With every port NotAsked and nothing awaited, both the message and the waiting loop are
        // skipped, so look_ is not used while it is null.
        if (!look_)
            awaited.clear();
    }
    if (!awaited.empty()) {
        if (json_)
            emitJson(console_.out, jsonEvent("waiting_identity")
                                       .texts("ports", awaited)
                                       .number("wait_s", bound.count()));
        else
            console_.err << "Waiting up to " << bound.count() << " s for "
                         << (awaited.size() == 1 ? "port " : "ports ") << quoted(awaited)
                         << " to restart and answer...\n";
        console_.err.flush();
    }

    // A steady clock, so that setting the system's time neither shortens nor lengthens the wait.
    const Clock::time_point deadline = Clock::now() + bound;
    // Asks the ports in `which` (as listed now: `current`) once.
    auto ask = [&](const std::vector<std::size_t>& which) {
        std::vector<std::string> names;
        for (std::size_t i : which)
            names.push_back(current[i]);
        const std::vector<InquiryAnswer> answers = askInstruments(names, kIdentifyListen);
        for (std::size_t k = 0; k < which.size(); ++k) {
            // A port that does not answer keeps its state, so one that is Back is asked again on
            // the next round. afterProblem then holds the reason from the latest ask.
            PortIdentities& ids = identities_[which[k]];
            ids.after = answers[k].identity;
            ids.afterProblem = answers[k].problem;
            if (ids.after)
                state[which[k]] = Answered;
        }
    };
    while (std::find(state.begin(), state.end(), Waiting) != state.end() ||
           std::find(state.begin(), state.end(), Back) != state.end()) {
        const std::vector<std::string> names = look_->portNames();
        std::vector<std::size_t> back;
        for (std::size_t i = 0; i < n; ++i) {
            if (state[i] != Waiting && state[i] != Back)
                continue;
            // Looked up by the word typed, not by the earlier name, so that an instrument listed
            // under a new name after its restart can still be found.
            const std::string name = namedNow(names, words_[i]);
            if (name.empty()) {
                gone[i] = true;
                continue;
            }
            // Back is gone and listed again, or listed as another port.
            if (state[i] == Waiting &&
                (gone[i] || name != ports_[i].name ||
                 (!startIds_[i].empty() && look_->portIdentity(name) != startIds_[i]))) {
                // The identity test in the condition catches a restart too short for any look to
                // miss the port. It is skipped for an empty start id, which would otherwise differ
                // from any real one and pass for a restart.
                state[i] = Back;
                identities_[i].restarted = true;
            }
            // Not an else: a port that has just turned Back is asked in this same round, along
            // with those that did not answer earlier.
            if (state[i] == Back) {
                current[i] = name;
                back.push_back(i);
            }
        }
        if (!back.empty())
            ask(back);
        // Tested after the look and the ask, so even a bound of 0 gets one full round. An ask
        // begun before the deadline may run past it.
        if (Clock::now() >= deadline) {
            // One that never went may have taken its firmware without a
            // restart: asked once now.
            std::vector<std::size_t> stayed;
            for (std::size_t i = 0; i < n; ++i) {
                if (state[i] == Waiting && !gone[i]) {
                    // The list is read again because the ask above took time. A port that has
                    // vanished meanwhile is not asked, and its reason stays at not having
                    // restarted.
                    current[i] = namedNow(look_->portNames(), words_[i]);
                    if (!current[i].empty())
                        stayed.push_back(i);
                }
            }
            if (!stayed.empty())
                ask(stayed);
            const std::string waited = std::to_string(bound.count()) + " s";
            for (std::size_t i = 0; i < n; ++i) {
                // Three endings are told apart: never seen to go, gone and not returned, returned
                // but silent. For the first, with a bound of 30 and a last problem "no answer",
                // the text is "it did not restart within 30 s, and then no answer". Answered ports
                // match none of them.
                PortIdentities& ids = identities_[i];
                if (state[i] == Waiting && !gone[i] && !ids.after)
                    ids.afterProblem =
                        "it did not restart within " + waited +
                        (ids.afterProblem.empty() ? "" : ", and then " + ids.afterProblem);
                else if (state[i] == Waiting)
                    ids.afterProblem = "it did not come back within " + waited;
                else if (state[i] == Back)
                    // The last ask's own problem, when it was more than silence.
                    ids.afterProblem = "it restarted but did not answer within " + waited +
                                       (ids.afterProblem.rfind("no answer", 0) == 0
                                            ? ""
                                            : " (" + ids.afterProblem + ")");
            }
            break;
        }
        // Checked before the pause, so that the last answer ends the wait at once and not up to
        // 250 ms later.
        if (std::find(state.begin(), state.end(), Waiting) == state.end() &&
            std::find(state.begin(), state.end(), Back) == state.end())
            break;
        // Sleeps 250 ms or the time left, whichever is shorter. Rounding up matters near the end:
        // 0.4 ms left becomes 1 ms, where rounding down would give 0 and make the loop spin.
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(kLookAgain, deadline - Clock::now()));
        // The deadline may have passed since it was tested above, which makes the pause negative;
        // it is then taken as 0.
        waitForStop(signals, static_cast<int>(std::max<long long>(pause.count(), 0)));
        signals.update();
        if (signals.first()) {
            for (std::size_t i = 0; i < n; ++i)
                if (state[i] == Waiting || state[i] == Back) {
                    // The signal replaces any reason left by an earlier ask, while `restarted`
                    // keeps what was seen. Ports that have answered keep their identity.
                    identities_[i].after.reset();
                    identities_[i].afterProblem =
                        std::string("not asked: stopped by ") + signalName(signals.first());
                }
            break;
        }
    }
    if (!json_)
        return;
    // Every port gets an event, those not asked included, so that a reader can match them one to
    // one with the ports.
    for (std::size_t i = 0; i < n; ++i) {
        const PortIdentities& ids = identities_[i];
        JsonObject event = jsonEvent("identity_after");
        event.text("port", ports_[i].name);
        putIdentity(event, "identity", ids.after);
        if (!ids.after)
            event.text("problem", ids.afterProblem);
        event.flag("restarted", ids.restarted);
        emitJson(console_.out, event);
    }
}

// The summary for people, one line for each port. With JSON there is nothing left to say, as
// before() and after() have already sent their events.
void IdentifyAround::tell() const {
    if (json_)
        return;
    const std::string arrow = arrowText();
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const PortIdentities& ids = identities_[i];
        std::string line = shownText(ports_[i].name) + ": identity before " + arrow + " after: ";
        // The short form, for the same device on both sides: the versions are set side by side and
        // the device is named once.
        if (ids.before && ids.after && sameDevice(*ids.before, *ids.after)) {
            line += "version " + dottedVersion(ids.before->version) + " " + arrow + " " +
                    dottedVersion(ids.after->version) + " (" + deviceText(*ids.after) + ")";
            if (ids.before->version == ids.after->version)
                line += ", unchanged";
        } else {
            // The long form, for when an answer is missing or the device differs: each side gives
            // its full identity or says why there is none.
            line += (ids.before ? identityText(*ids.before) : "no answer before the update");
            line += " " + arrow + " ";
            line += ids.after     ? identityText(*ids.after)
                    : askedAfter_ ? shownText(ids.afterProblem)
                                  : "not asked";
        }
        // This happens when the answer came from the single ask at the deadline, so the version
        // shown may be from before any restart.
        if (ids.after && !ids.restarted)
            line += "; it was not seen restarting";
        console_.out << line << "\n";
    }
    console_.out.flush();
}
