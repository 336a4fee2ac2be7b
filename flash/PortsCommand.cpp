// `ports`: lists the MIDI output ports as the window lists them, for people
// or as JSON lines.

#include "flash/PortsCommand.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <ostream>

#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/Json.h"
#include "flash/PortMatch.h"
#include "flash/Ports.h"
#include "texts/FrontEndTexts.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

struct PortsOptions {
    bool json = false;
    bool verbose = false;
};

// One line per output port as the window lists it ("1) NAME"), or a JSON
// line of {name, number} each. Exit 2 when the MIDI service cannot start or
// has no port.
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

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addPortsCommand(CLI::App& app, Console& console, int& status, bool& json) {
    auto options = std::make_shared<PortsOptions>();
    CLI::App* ports = app.add_subcommand("ports", "List the MIDI output ports, numbered as the "
                                                  "window lists them");
    ports->add_flag("--json", options->json, "A JSON list of {name, number} objects");
    ports->add_flag("--verbose", options->verbose, "Show what the MIDI library says too");
    ports->callback([options, &console, &status, &json]() {
        json = options->json;
        routeServiceMessages(options->verbose);
        status = runPorts(options->json, console);
    });
    return ports;
}
