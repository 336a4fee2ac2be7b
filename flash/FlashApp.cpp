// The command line of orvik-flash: one command per job, each with its --help.

#include "flash/FlashApp.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "firmware/core/ShownText.h"
#include "flash/FileCommands.h"
#include "flash/Ports.h"
#include "flash/Send.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kProgram[] = "orvik-flash";

// Longest pace accepted: an hour between two messages is no update any more.
constexpr int kMaxIntervalMs = 3600 * 1000;
// An hour: longer than any wait a person would want before being told.
constexpr int kMaxStallSeconds = 3600;

constexpr char kKeyFileHelp[] = "File holding the 16 ASCII letters of another build's firmware key "
                                "(default: the key built in)";

// Numbers in decimal digits only, whatever they start with: CLI11 alone
// would read 0x320 as hex and 02000 as octal. Leading zeros are dropped
// before CLI11 converts the digits; anything else is refused.
const CLI::Validator kDecimal(
    [](std::string& value) {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return "not a whole number in decimal digits: " + shownText(value);
        value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        return std::string();
    },
    "");

// CLI11 takes "-o=x.syx" as -o with "=x.syx": the '=' is refused rather
// than written into a file's name.
const CLI::Validator kOutputName(
    [](std::string& value) {
        if (value.empty() || value[0] != '=')
            return std::string();
        return "the name " + shownText(value) +
               " starts with '=': write -o NAME (or ./=NAME for a name that starts with '=')";
    },
    "");

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void complain(Console& console, const std::string& text) {
    console.err << kProgram << ": " << text << "\n";
    console.err.flush();
}

int runFlash(int argc, const char* const* argv, Console& console) {
    CLI::App app("Sends firmware to Orvik instruments over MIDI, and builds and inspects "
                 "firmware files, without a window.",
                 kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + ORVIK_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success; 1 bad usage or bad input, found before anything is "
               "opened or sent; 2 a MIDI failure or a port another update is sending to; 129, 130 "
               "or 143 when stopped by SIGHUP, SIGINT or SIGTERM.");

    bool json = false;
    bool force = false;
    std::string keyFile;

    CLI::App* ports = app.add_subcommand("ports", "List the MIDI output ports, numbered as the "
                                                  "window lists them");
    ports->add_flag("--json", json, "A JSON list of {number, name} objects");

    std::vector<std::string> files;
    CLI::App* info = app.add_subcommand("info", "Tell what firmware files hold");
    info->add_option("FILE", files, "Firmware files: .ofw containers or SysEx dumps")->required();
    info->add_option("--key-file", keyFile, kKeyFileHelp);
    info->add_flag("--json", json, "A JSON list with one object per file");

    std::string in, out, header;
    CLI::App* unpack = app.add_subcommand("unpack", "Write the plain SysEx stream of a container");
    unpack->add_option("IN", in, "The container (.ofw)")->required();
    unpack->add_option("-o", out, "The SysEx file to write")->required()->check(kOutputName);
    unpack->add_flag("--force", force, "Replace an existing output file");
    unpack->add_option("--key-file", keyFile, kKeyFileHelp);

    CLI::App* pack = app.add_subcommand("pack", "Make a container from a plain SysEx stream");
    pack->add_option("IN", in, "The SysEx stream")->required();
    pack->add_option("--header", header, "Header text, at most 63 bytes")->required();
    pack->add_option("-o", out, "The container to write (.ofw)")->required()->check(kOutputName);
    pack->add_flag("--force", force, "Replace an existing output file");
    pack->add_option("--key-file", keyFile, kKeyFileHelp);

    SendOptions send;
    int intervalMs = kSendIntervalMs;
    CLI::App* sendCommand = app.add_subcommand(
        "send", "Send a firmware file to one or more MIDI ports at once, each at the pace");
    sendCommand->add_option("FILE", send.file, "The firmware file: .ofw container or SysEx dump")
        ->required();
    sendCommand
        ->add_option("--port", send.ports,
                     "A port: its number from 'ports', its exact name, or a part of one name; "
                     "once per port")
        ->required()
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sendCommand
        ->add_option("--interval", intervalMs, "Milliseconds between two messages, 800 or more")
        ->transform(kDecimal)
        ->check(CLI::Range(kSendIntervalMs, kMaxIntervalMs))
        ->capture_default_str();
    int stallSeconds = static_cast<int>(kStallTimeout.count());
    sendCommand
        ->add_option("--stall-timeout", stallSeconds,
                     "Seconds the MIDI service may take nothing before a port fails")
        ->transform(kDecimal)
        ->check(CLI::Range(1, kMaxStallSeconds))
        ->capture_default_str();
    sendCommand->add_flag("--dry-run", send.dryRun,
                          "Check the file and open the ports, print the plan, send nothing");
    sendCommand->add_flag("--json", send.json, "One JSON event a line on standard output");
    sendCommand->add_option("--key-file", send.keyFile, kKeyFileHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, console.out, console.err);
        console.out.flush();
        console.err.flush();
        return code == 0 ? kExitOk : kExitInput;
    }

    if (ports->parsed())
        return runPorts(json, console);
    if (info->parsed())
        return runInfo(files, keyFile, json, console);
    if (unpack->parsed())
        return runUnpack(in, out, force, keyFile, console);
    if (pack->parsed())
        return runPack(in, header, out, force, keyFile, console);
    send.interval = std::chrono::milliseconds(intervalMs);
    send.stallTimeout = std::chrono::seconds(stallSeconds);
    return runSend(send, console);
}
