// Listing the MIDI output ports.

#include "flash/Ports.h"

#include <RtMidi.h>

#include <optional>
#include <ostream>

#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/Json.h"
#include "midi/service/MidiService.h"
#include "firmware/core/PortMatch.h"
#include "midi/service/MidiOutput.h"

const char kNoPortText[] = "No MIDI OUTPUT ports have been found on this computer.";

std::string listOutputs(MidiOffer& offer) {
    std::optional<MidiOutput> out;
    try {
        out.emplace();
    } catch (const MidiServiceSilent& e) {
        // A stopped JACK server: after kServiceAnswerTimeout, rather than never.
        return e.what();
    } catch (const MidiFailure& e) {
        return std::string("Unable to start the MIDI service of this computer: ") + e.what();
    } catch (const RtMidiError& e) {
        return "Unable to start the MIDI service of this computer: " + e.getMessage();
    }
    MidiOffer found;
    found.names = out->portNames();
    found.maxMessage = out->maxMessageSize();
    out.reset();
    offer = std::move(found);
    return "";
}

int runPorts(bool json, Console& console) {
    MidiOffer offer;
    const std::string problem = listOutputs(offer);
    if (!problem.empty()) {
        complain(console, problem);
        return kExitMidi;
    }
    if (json) {
        std::string list = "[";
        for (std::size_t i = 0; i < offer.names.size(); ++i)
            list += (i ? "," : "") + JsonObject()
                                         .number("number", static_cast<std::int64_t>(i + 1))
                                         .text("name", offer.names[i])
                                         .str();
        console.out << list << "]\n";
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
