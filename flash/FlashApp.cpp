// The command line of orvik-flash: one command per job, each with its --help.

#include "flash/FlashApp.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "firmware/core/ShownText.h"
#include "flash/FileCommands.h"
#include "flash/Identify.h"
#include "flash/Json.h"
#include "flash/OutputStream.h"
#include "flash/Ports.h"
#include "flash/Send.h"
#include "flash/Verify.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kProgram[] = "orvik-flash";

// Longest pace accepted: an hour between two messages is no update any more.
constexpr int kMaxIntervalMs = 3600 * 1000;
// An hour: longer than any wait a person would want before being told.
constexpr int kMaxStallSeconds = 3600;
// A day: a bench may wait a long while for the next instrument.
constexpr int kMaxWaitSeconds = 24 * 3600;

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

// True for a number written with a fraction or an exponent ("1.5e3",
// "800.5"), as people write them, but none of the forms CLI11 would read in
// another base or with a sign.
bool isDecimalFraction(const std::string& value) {
    const std::size_t exponent = value.find_first_of("eE");
    const std::string mantissa = value.substr(0, exponent);
    const std::size_t dot = mantissa.find('.');
    const bool digits =
        mantissa.find_first_not_of("0123456789.") == std::string::npos &&
        mantissa.find_first_of("0123456789") != std::string::npos &&
        (dot == std::string::npos || mantissa.find('.', dot + 1) == std::string::npos);
    if (!digits)
        return false;
    if (exponent == std::string::npos)
        return dot != std::string::npos;
    std::string power = value.substr(exponent + 1);
    if (!power.empty() && (power[0] == '+' || power[0] == '-'))
        power.erase(0, 1);
    return !power.empty() && power.find_first_not_of("0123456789") == std::string::npos;
}

// --interval in whole milliseconds, decimal as kDecimal; a number written
// otherwise is told so, with the whole number it stands for when it is one.
const CLI::Validator kWholeMilliseconds(
    [](std::string& value) {
        if (!isDecimalFraction(value))
            return kDecimal(value);
        const double ms = std::strtod(value.c_str(), nullptr);
        if (ms == std::floor(ms) && ms <= kMaxIntervalMs)
            return "whole milliseconds only: " + value + " is " +
                   std::to_string(static_cast<long long>(ms)) + "; write " +
                   std::to_string(static_cast<long long>(ms));
        return "whole milliseconds only: " + value + " is not a whole number of milliseconds";
    },
    "");

// The JSON flag among the arguments, for a command line CLI11 refused.
bool asksJson(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

// What the command line asked for, as far as the end of a run needs it.
struct Asked {
    bool json = false;
    bool send = false;
};

// The command named, for a command line CLI11 refused.
bool asksSend(int argc, const char* const* argv) {
    return argc > 1 && std::strcmp(argv[1], "send") == 0;
}

// The one JSON event that tells why a run failed.
void emitError(Console& console, int status) {
    const std::string problem = console.problem ? *console.problem : "";
    emitJson(
        console.out,
        jsonEvent("error")
            .number("status", status)
            .text("message", problem.empty() ? "exit status " + std::to_string(status) : problem));
}

// A failed write to standard output, its final flush included, told once;
// returns the status with it, at least 1.
int checkOutput(Console& console, int status) {
    console.out.flush();
    if (console.out)
        return status;
    complain(console, std::string("could not write to standard output: ") +
                          std::strerror(writeError(console.out)));
    return std::max(status, kExitInput);
}

// Runs the command `argv` names; see runFlash.
int runCommand(int argc, const char* const* argv, Console& console, Asked& asked);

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

// An empty --log would be no log at all, unsaid.
const CLI::Validator kLogName(
    [](std::string& value) { return value.empty() ? std::string("the log's name is empty") : ""; },
    "");

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void complain(Console& console, const std::string& text) {
    noteProblem(console, text);
    console.err << kProgram << ": " << text << "\n";
    console.err.flush();
}

void noteProblem(Console& console, const std::string& text) {
    if (console.problem)
        *console.problem = text;
}

int runFlash(int argc, const char* const* argv, Console& console) {
    std::string problem;
    bool ended = false;
    Console kept{console.out, console.err, console.errIsTerminal, &problem, &ended};
    Asked asked;
    int status = checkOutput(kept, runCommand(argc, argv, kept, asked));
    // Output that failed takes no more; it has been told.
    if (asked.json && !ended && console.out) {
        if (asked.send)
            endJson(kept, status, nullptr);
        else if (status != kExitOk)
            emitError(kept, status);
        status = checkOutput(kept, status);
    }
    return status;
}

void endJson(Console& console, int status, const char* signal) {
    if (status != kExitOk)
        emitError(console, status);
    JsonObject end = jsonEvent("end");
    end.number("status", status);
    if (signal)
        end.text("signal", signal);
    emitJson(console.out, end);
    if (console.jsonEnded)
        *console.jsonEnded = true;
}

namespace {

int runCommand(int argc, const char* const* argv, Console& console, Asked& asked) {
    bool& json = asked.json;
    CLI::App app("Sends firmware to Orvik instruments over MIDI, and builds and inspects "
                 "firmware files, without a window.",
                 kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + ORVIK_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success; 1 bad usage or bad input, found before anything is "
               "opened or sent; 2 a MIDI failure or a port another update is sending to; 129, 130 "
               "or 143 when stopped by SIGHUP, SIGINT or SIGTERM. identify: 2 when no instrument "
               "answered; verify: 2 when the capture differs.");

    bool force = false;
    bool verbose = false;
    std::string keyFile;

    CLI::App* ports = app.add_subcommand("ports", "List the MIDI output ports, numbered as the "
                                                  "window lists them");
    ports->add_flag("--json", json, "A JSON list of {name, number} objects");
    ports->add_flag("--verbose", verbose, "Show what the MIDI library says too");

    std::vector<std::string> files;
    CLI::App* info = app.add_subcommand("info", "Tell what firmware files hold");
    info->add_option("FILE", files,
                     "Firmware files: .ofw containers or SysEx dumps; - reads "
                     "standard input")
        ->required();
    info->add_option("--key-file", keyFile, kKeyFileHelp);
    info->add_flag("--json", json, "A JSON list with one object per file");
    bool all = false;
    info->add_flag("--all", all, "List every message longer than a cable carries at the pace");

    std::string in, out, header;
    CLI::App* unpack = app.add_subcommand("unpack", "Write the plain SysEx stream of a container");
    unpack->add_option("IN", in, "The container (.ofw); - reads standard input")->required();
    unpack->add_option("-o", out, "The SysEx file to write; - writes standard output")
        ->required()
        ->check(kOutputName);
    unpack->add_flag("--force", force, "Replace an existing output file");
    unpack->add_option("--key-file", keyFile, kKeyFileHelp);

    CLI::App* pack = app.add_subcommand("pack", "Make a container from a plain SysEx stream");
    pack->add_option("IN", in, "The SysEx stream")->required();
    pack->add_option("--header", header, "Header text, at most 63 bytes")->required();
    pack->add_option("-o", out, "The container to write (.ofw); - writes standard output")
        ->required()
        ->check(kOutputName);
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
        ->add_option("--interval", intervalMs,
                     "Whole milliseconds between two messages, 800 or more")
        ->transform(kWholeMilliseconds)
        ->check(CLI::Range(kSendIntervalMs, kMaxIntervalMs))
        ->capture_default_str();
    int stallSeconds = static_cast<int>(kStallTimeout.count());
    sendCommand
        ->add_option("--stall-timeout", stallSeconds,
                     "Seconds the MIDI service may take nothing before a port fails")
        ->transform(kDecimal)
        ->check(CLI::Range(1, kMaxStallSeconds))
        ->capture_default_str();
    int waitSeconds = 0;
    sendCommand
        ->add_option("--wait", waitSeconds,
                     "Seconds to wait for every port to appear and take a connection")
        ->transform(kDecimal)
        ->check(CLI::Range(1, kMaxWaitSeconds));
    sendCommand->add_flag("--verbose", verbose, "Show what the MIDI library says too");
    sendCommand->add_flag("--dry-run", send.dryRun,
                          "Check the file and open the ports, print the plan, send nothing");
    sendCommand->add_flag("--json", send.json, "One JSON event a line on standard output");
    sendCommand->add_flag("--shared-port", send.sharedPort,
                          "Send even while another program is connected to a port");
    sendCommand->add_option("--key-file", send.keyFile, kKeyFileHelp);
    sendCommand->add_flag("--keep-going", send.keepGoing,
                          "Start each port as soon as it opens; one that cannot be opened or "
                          "fails stops no other");
    sendCommand
        ->add_option("--log", send.logFile,
                     "Append one JSON line per port and transfer to this file")
        ->check(kLogName);

    // Commands in files of their own: each runs from its callback while parsing.
    int ownStatus = kExitOk;
    CLI::App* identify = addIdentifyCommand(app, console, ownStatus, json);
    CLI::App* verify = addVerifyCommand(app, console, ownStatus);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, console.out, console.err);
        console.out.flush();
        console.err.flush();
        if (code == 0)
            return kExitOk;
        json = asksJson(argc, argv);
        asked.send = asksSend(argc, argv);
        noteProblem(console, e.what());
        return kExitInput;
    }
    if (identify->parsed() || verify->parsed())
        return ownStatus;
    json = json || send.json;
    routeServiceMessages(verbose);

    if (ports->parsed())
        return runPorts(json, console);
    if (info->parsed())
        return runInfo(files, keyFile, json, all, console);
    if (unpack->parsed())
        return runUnpack(in, out, force, keyFile, console);
    if (pack->parsed())
        return runPack(in, header, out, force, keyFile, console);
    asked.send = true;
    send.interval = std::chrono::milliseconds(intervalMs);
    send.stallTimeout = std::chrono::seconds(stallSeconds);
    send.wait = std::chrono::seconds(waitSeconds);
    return runSend(send, console);
}

} // namespace
