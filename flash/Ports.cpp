// Listing the MIDI output ports.

#include "flash/Ports.h"

#include <RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <ostream>

#include "firmware/core/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/Json.h"
#include "midi/service/MidiService.h"
#include "firmware/core/PortMatch.h"
#include "midi/service/MidiOutput.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

std::atomic<bool> showJack{false};

// libjack's own words, from any of its threads: ours to show, with --verbose
// only, on standard error straight (one write a line, never held by a queue).
void reportJack(const char* text) {
    if (!showJack.load())
        return;
    const std::string line = "orvik-flash: JACK: " + shownText(text ? text : "") + "\n";
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(written);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void routeServiceMessages(bool verbose) {
    showJack.store(verbose);
    routeJackMessages(reportJack);
}

std::string listOutputs(MidiOffer& offer) {
    // Without a service the library would print its own complaints, and the
    // JACK backend's warning, before anything of ours.
    switch (midiPresence()) {
    case MidiPresence::Running:
        break;
    case MidiPresence::Absent:
        return kNoServiceText;
    case MidiPresence::Silent:
        return MidiServiceSilent().what();
    }
    std::optional<MidiOutput> out;
    try {
        out.emplace(kFlashClientName);
    } catch (const MidiServiceSilent& e) {
        // A stopped JACK server: after kServiceAnswerTimeout, rather than never.
        return e.what();
    } catch (const MidiFailure& e) {
        return std::string(kNoMidiServiceText) + ": " + e.what();
    } catch (const RtMidiError& e) {
        return std::string(kNoMidiServiceText) + ": " + e.getMessage();
    }
    MidiOffer found;
    found.names = out->portNames();
    found.maxMessage = out->maxMessageSize();
    for (const std::string& name : found.names)
        found.portMax.push_back(out->portMaxMessage(name));
    out.reset();
    offer = std::move(found);
    return "";
}

bool listOutputs(MidiOffer& offer, Console& console) {
    const std::string problem = listOutputs(offer);
    if (problem.empty())
        return true;
    complain(console, problem);
    return false;
}

int runPorts(bool json, Console& console) {
    MidiOffer offer;
    if (!listOutputs(offer, console))
        return kExitMidi;
    if (json) {
        // One port a line, the name first: it is what a script keeps;
        // numbers change between server runs.
        for (std::size_t i = 0; i < offer.names.size(); ++i)
            emitJson(console.out, JsonObject()
                                      .text("name", offer.names[i])
                                      .number("number", static_cast<std::int64_t>(i + 1)));
    } else {
        for (std::size_t i = 0; i < offer.names.size(); ++i)
            console.out << portEntry(i, shownText(offer.names[i])) << "\n";
    }
    console.out.flush();
    if (offer.names.empty()) {
        complain(console, kNoPortText);
        return kExitMidi;
    }
    return kExitOk;
}
