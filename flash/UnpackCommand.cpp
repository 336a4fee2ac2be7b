// `unpack`: a container deciphered and checked whole, then its plain stream
// written whole or not at all.

#include "flash/UnpackCommand.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "firmware/core/ShownText.h"
#include "flash/CommandOptions.h"
#include "flash/FileCommands.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/Ports.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

struct UnpackOptions {
    std::string in;
    std::string out;
    bool force = false;
    std::string keyFile;
};

// The plain stream of the container `in` ("-": standard input) at `out`
// ("-": standard output). Exit 1, writing nothing, when it does not
// decipher to a well-formed stream, or the output is a folder, exists
// (unless `force`) or cannot be written.
int runUnpack(const UnpackOptions& options, Console& console) {
    const std::string& in = options.in;
    const std::string& out = options.out;
    const bool force = options.force;
    if (!isContainerPath(in) && !isStdio(in)) {
        complain(console, "not a container (the name must end in .ofw): " + shownPath(in));
        return kExitInput;
    }
    // Under a container's name the plain stream would be deciphered once more.
    if (isContainerPath(out)) {
        complain(console, "the plain stream's name must not end in .ofw: " + shownPath(out));
        return kExitInput;
    }
    std::string key;
    if (!chooseKey(options.keyFile, key, console) || !outputFree(out, force, console))
        return kExitInput;

    // Deciphered and checked whole before a byte is written: nothing is
    // written of a stream that is not good.
    LoadedFirmware fw;
    const LoadResult loaded = loadInput(in, decipherWith(key), false, fw);
    if (loaded != LoadResult::Loaded) {
        complain(console, loadFailureText(loaded, fw, in, shownName(in)));
        return kExitInput;
    }
    if (!writeOutput(out, {WritePiece{fw.data(), fw.size()}}, force, console))
        return kExitInput;
    console.err << "Wrote " << (isStdio(out) ? "standard output" : shownPath(out)) << ": "
                << fw.size() << " bytes of stream, header \"" << shownText(fw.header()) << "\".\n";
    return kExitOk;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addUnpackCommand(CLI::App& app, Console& console, int& status) {
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* unpack = app.add_subcommand("unpack", "Write the plain SysEx stream of a container");
    unpack->add_option("IN", options->in, "The container (.ofw); - reads standard input")
        ->required();
    addOutputOptions(*unpack, options->out, options->force,
                     "The SysEx file to write; - writes standard output");
    addKeyFileOption(*unpack, options->keyFile);
    unpack->callback([options, &console, &status]() {
        routeServiceMessages(false);
        status = runUnpack(*options, console);
    });
    return unpack;
}
