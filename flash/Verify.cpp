// `verify`: compares what a firmware file sends (a container's plain stream,
// or a dump) with the raw bytes a MIDI monitor captured.

#include "flash/Verify.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/FirmwareLoad.h"
#include "firmware/core/ShownText.h"
#include "firmware/core/StreamCompare.h"
#include "flash/CommandOptions.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// A capture that is not what the file sends.
constexpr int kExitDiffers = 2;

struct VerifyOptions {
    std::string file;
    std::string capture;
    std::string keyFile;
};

std::string hexByte(unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The comparison's verdict, one line for people.
std::string verdict(const StreamComparison& c) {
    switch (c.kind) {
    case StreamComparison::Identical:
        break;
    case StreamComparison::Differs:
        return "differs at message " + std::to_string(c.message) + ", offset " +
               std::to_string(c.messageOffset) + " in it (offset " + std::to_string(c.offset) +
               " in the stream): the file sends " + hexByte(c.expected) + ", the capture holds " +
               hexByte(c.captured);
    case StreamComparison::Missing:
        return "the capture ends early, at message " + std::to_string(c.message) + ", offset " +
               std::to_string(c.messageOffset) + " in it (offset " + std::to_string(c.offset) +
               " in the stream): " + counted(c.bytes, "byte", "bytes") + " missing, " +
               counted(c.messages, "message", "messages") + " not whole";
    case StreamComparison::Extra:
        return "the capture holds the whole stream and " + counted(c.bytes, "byte", "bytes") +
               " more (" + counted(c.messages, "message", "messages") + " begun)";
    }
    return "identical";
}

int runVerify(const VerifyOptions& options, Console& console) {
    std::string key;
    if (!chooseKey(options.keyFile, key, console))
        return kExitInput;
    // The one loading rule, with no MIDI service's limit: a file is compared
    // whatever the service would carry.
    LoadedFirmware fw;
    const LoadResult loaded = loadFirmware(options.file, decipherWith(key), kAnyMessageSize, fw);
    if (loaded != LoadResult::Loaded) {
        complain(console, loadFailureText(loaded, fw, options.file, shownText(options.file)));
        return kExitInput;
    }
    // The capture as raw bytes, whatever they hold.
    FirmwareImage capture;
    const LoadResult read = readFirmwareFile(options.capture.c_str(), false, capture);
    if (read != LoadResult::Loaded) {
        complain(console, loadFailureText(read, LoadedFirmware(), options.capture,
                                          shownText(options.capture)));
        return kExitInput;
    }
    const StreamComparison c = compareStreams(
        fw.data(), fw.size(), reinterpret_cast<const unsigned char*>(capture.data.get()),
        static_cast<std::size_t>(capture.length));
    console.out << verdict(c) << "\n";
    console.out.flush();
    return c.kind == StreamComparison::Identical ? kExitOk : kExitDiffers;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addVerifyCommand(CLI::App& app, Console& console, int& status) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand(
        "verify", "Compare what a firmware file sends with a captured SysEx file");
    verify->add_option("FILE", options->file, "The firmware file: .ofw container or SysEx dump")
        ->required();
    verify->add_option("CAPTURE", options->capture, "The captured bytes, as a .syx file")
        ->required();
    addKeyFileOption(*verify, options->keyFile);
    verify->footer("Exit status: 0 identical; 1 a file that cannot be read or is no firmware; 2 "
                   "they differ.");
    verify->callback([options, &console, &status]() { status = runVerify(*options, console); });
    return verify;
}
