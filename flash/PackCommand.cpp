// `pack`: the plain stream of a SysEx file enciphered into a container
// with its header text, written whole or not at all.

#include "flash/PackCommand.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "firmware/core/ContainerBuild.h"
#include "firmware/core/FirmwareKey.h"
#include "firmware/core/ShownText.h"
#include "flash/CommandOptions.h"
#include "flash/FileCommands.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/Ports.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

struct PackOptions {
    std::string in;
    std::string header;
    std::string out;
    bool force = false;
    std::string keyFile;
};

// The stream in `in` as a container at `out` ("-": standard output) with
// `header`. Exit 1, writing nothing, for a stream that is not well formed
// or holds a message longer than JACK carries, a header that does not fit,
// an output that is a folder, exists (unless `force`) or cannot be written.
// A file replaced keeps its permissions.
int runPack(const PackOptions& options, Console& console) {
    const std::string& in = options.in;
    const std::string& header = options.header;
    const std::string& out = options.out;
    const bool force = options.force;
    // Every reader tells a container by its name; under another name this
    // one would be taken for a plain stream.
    if (!isContainerPath(out) && !isStdio(out)) {
        complain(console, "the container's name must end in .ofw: " + shownPath(out));
        return kExitInput;
    }
    // Every reader shows the header as one line of text, and an empty one
    // as none.
    if (header.empty()) {
        complain(console, "the header text is empty; a header is one line of text, at least one "
                          "character long, without control characters");
        return kExitInput;
    }
    const std::size_t control = firstControlByte(header);
    if (control != std::string::npos) {
        complain(console, "the header text holds a control character (" +
                              shownText(header.substr(control, 1)) + " at byte " +
                              std::to_string(control) +
                              "); a header is one line of text without control characters");
        return kExitInput;
    }
    char field[kHeaderSize];
    if (!makeHeaderField(header, field)) {
        complain(console, "the header text has " + std::to_string(header.size()) +
                              " bytes; a container holds at most " +
                              std::to_string(kMaxHeaderText));
        return kExitInput;
    }
    // The rule takes a name ending in .ofw for a container and deciphers it.
    if (isContainerPath(in)) {
        complain(console, "the plain stream's name must not end in .ofw: " + shownPath(in));
        return kExitInput;
    }
    std::string key;
    if (!chooseKey(options.keyFile, key, console) || !outputFree(out, force, console))
        return kExitInput;

    // The one loading rule, with JACK's limit, the smallest of the MIDI
    // services': the window and send refuse a longer message on JACK.
    LoadedFirmware fw;
    const LoadResult loaded = loadFirmware(in, decipherWith(key), kJackMaxMessage, fw);
    if (loaded == LoadResult::TooLong) {
        complain(console, tooLongText(fw.plan.largest, kJackMaxMessage, shownPath(in)));
        return kExitInput;
    }
    if (loaded != LoadResult::Loaded) {
        complain(console, loadFailureText(loaded, fw, in, shownPath(in)));
        return kExitInput;
    }
    const std::size_t length = fw.size();
    const TransferPlan& plan = fw.plan;

    // Enciphered where it was loaded and written after the header from
    // there: the payload is held once.
    unsigned char* payload = reinterpret_cast<unsigned char*>(fw.image.data.get());
    firmwareCipher(payload, length, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    const WritePiece head{reinterpret_cast<const unsigned char*>(field), kHeaderSize};
    if (!writeOutput(out, {head, WritePiece{payload, length}}, force, console))
        return kExitInput;
    console.err << "Wrote " << (isStdio(out) ? "standard output" : shownPath(out)) << ": header \""
                << shownText(header) << "\", " << length << " bytes of stream in "
                << counted(plan.messages, "message", "messages") << ".\n";
    return kExitOk;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addPackCommand(CLI::App& app, Console& console, int& status) {
    auto options = std::make_shared<PackOptions>();
    CLI::App* pack = app.add_subcommand("pack", "Make a container from a plain SysEx stream");
    pack->add_option("IN", options->in, "The SysEx stream")->required();
    pack->add_option("--header", options->header, "Header text, at most 63 bytes")->required();
    addOutputOptions(*pack, options->out, options->force,
                     "The container to write (.ofw); - writes standard output");
    addKeyFileOption(*pack, options->keyFile);
    pack->callback([options, &console, &status]() {
        routeServiceMessages(false);
        status = runPack(*options, console);
    });
    return pack;
}
