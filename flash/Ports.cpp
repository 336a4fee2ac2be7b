// Listing the MIDI output ports.

#include "flash/Ports.h"

#include <atomic>
#include <optional>
#include <ostream>

#include "texts/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"
#include "flash/Json.h"
#include "midi/service/MidiService.h"
#include "flash/PortMatch.h"
#include "midi/service/MidiOutput.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

std::atomic<bool> showLibraries{false};

// A library's own words, from any of its threads: ours to show, with
// --verbose only, on standard error straight (never held by a queue).
void reportLibrary(const char* library, const char* text) {
    if (!showLibraries.load())
        return;
    writeErrorNow(std::string("orvik-flash: ") + library + ": " + shownText(text ? text : "") +
                  "\n");
}

void reportJack(const char* text) {
    reportLibrary("JACK", text);
}

void reportMidiLibrary(const char* text) {
    reportLibrary("RtMidi", text);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void routeServiceMessages(bool verbose) {
    showLibraries.store(verbose);
    routeJackMessages(reportJack);
    routeLibraryWarnings(reportMidiLibrary);
}

std::string listOutputs(MidiOffer& offer) {
    // Without a service the library would print its own complaints, and the
    // JACK backend's warning, before anything of ours.
    switch (midiPresence()) {
    case MidiPresence::Running:
        break;
    case MidiPresence::Absent:
        return noServiceReport();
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
