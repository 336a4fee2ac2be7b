// Listing the MIDI output ports.

#include "flash/Ports.h"

#include <RtMidi.h>

#include <ostream>

#include "firmware/ShownText.h"
#include "firmware/core/FrontEndTexts.h"
#include "flash/FlashApp.h"
#include "flash/Json.h"
#include "midi/MidiService.h"
#include "midi/PortMatch.h"

bool listOutputs(MidiOffer& offer, Console& console) {
    MidiSession session;
    RtMidiOut* out = nullptr;
    try {
        out = createMidiOut(session);
    } catch (const RtMidiError& e) {
        complain(console, std::string(kNoMidiServiceText) + ": " + e.getMessage());
        return false;
    } catch (const MidiServiceSilent& e) {
        // A stopped JACK server: after kServiceAnswerTimeout, rather than never.
        complain(console, e.what());
        return false;
    }
    MidiOffer found;
    const unsigned n = out->getPortCount();
    for (unsigned i = 0; i < n; ++i)
        found.names.push_back(out->getPortName(i));
    found.maxMessage = maxMessageSize(*out);
    closeAndDelete(out, session);
    offer = std::move(found);
    return true;
}

int runPorts(bool json, Console& console) {
    MidiOffer offer;
    if (!listOutputs(offer, console))
        return kExitMidi;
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
