// `send`'s options and the call of runSend (Send.h) with them.

#include "flash/SendCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "flash/CommandOptions.h"
#include "flash/Ports.h"
#include "flash/Send.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// An hour: longer than any wait a person would want before being told.
constexpr int kMaxStallSeconds = 3600;
// A day: a bench may wait a long while for the next instrument.
constexpr int kMaxWaitSeconds = 24 * 3600;

// The options as typed, before they are made durations.
struct SendCommandOptions {
    // Options that need no conversion are bound straight to the fields in here; the plain numbers
    // below are made durations in the callback.
    SendOptions send;
    int intervalMs = kSendIntervalMs;
    int stallSeconds = static_cast<int>(kStallTimeout.count());
    // 0 here means the option was not given. A typed 0 is refused, since the range for --wait and
    // --wait-new starts at 1.
    int waitSeconds = 0;
    int waitNewSeconds = 0;
    bool verbose = false;
};

// An empty --log would be no log at all, unsaid.
const CLI::Validator kLogName(
    [](std::string& value) { return value.empty() ? std::string("the log's name is empty") : ""; },
    "");

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addSendCommand(CLI::App& app, Console& console, int& status, bool& json) {
    // The options added below keep references to these fields and write to them during parsing,
    // after this function has returned. The callback's copy of the shared pointer keeps them alive
    // until then, so nothing here may become a plain local.
    auto options = std::make_shared<SendCommandOptions>();
    SendOptions& send = options->send;
    CLI::App* sendCommand = app.add_subcommand(
        "send", "Send a firmware file to one or more MIDI ports at once, each at the pace");
    sendCommand->add_option("FILE", send.file, "The firmware file: .ofw container or SysEx dump")
        ->required();
    // Each --port takes exactly one word, so the firmware file may follow it without being taken
    // for another port. TakeAll gathers the repeats: `--port 1 --port 2 FILE` gives ports {"1",
    // "2"}.
    sendCommand
        ->add_option("--port", send.ports,
                     "A port: its number from 'ports', its exact name, or a part of one name; "
                     "once per port")
        ->required()
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The transform is applied before the range check, which therefore sees its result. The lower
    // bound is also the default, so the pace can be slowed but not quickened.
    sendCommand
        ->add_option("--interval", options->intervalMs,
                     "Whole milliseconds between two messages, 800 or more")
        ->transform(kWholeMilliseconds)
        ->check(CLI::Range(kSendIntervalMs, kMaxIntervalMs))
        ->capture_default_str();
    sendCommand
        ->add_option("--stall-timeout", options->stallSeconds,
                     "Seconds the MIDI service may take nothing before a port fails")
        ->transform(kDecimal)
        ->check(CLI::Range(1, kMaxStallSeconds))
        ->capture_default_str();
    // No default is shown in the help, unlike for the two options above: it would be 0, a value
    // the range refuses.
    sendCommand
        ->add_option("--wait", options->waitSeconds,
                     "Seconds to wait for every port to appear and take a connection")
        ->transform(kDecimal)
        ->check(CLI::Range(1, kMaxWaitSeconds));
    sendCommand
        ->add_option("--wait-new", options->waitNewSeconds,
                     "Seconds to wait for every port to appear anew: a port there at the start "
                     "counts once it has gone and come back (the next instrument)")
        ->transform(kDecimal)
        ->check(CLI::Range(1, kMaxWaitSeconds));
    sendCommand->add_flag("--identify", send.identify,
                          "Ask each instrument which it is before the first message, and again "
                          "once it is back after the update (for --wait seconds, else 30)");
    sendCommand->add_flag("--verbose", options->verbose, "Show what the MIDI library says too");
    sendCommand->add_flag("--dry-run", send.dryRun,
                          "Check the file and open the ports, print the plan, send nothing");
    sendCommand->add_flag("--json", send.json, "One JSON event a line on standard output");
    sendCommand->add_flag("--shared-port", send.sharedPort,
                          "Send even while another program is connected to a port");
    addKeyFileOption(*sendCommand, send.keyFile);
    sendCommand->add_flag("--keep-going", send.keepGoing,
                          "Start each port as soon as it opens; one that cannot be opened or "
                          "fails stops no other");
    sendCommand
        ->add_option("--log", send.logFile,
                     "Append one JSON line per port and transfer to this file")
        ->check(kLogName);
    // Runs once `send` has been parsed, so every option has its final value. `console`, `status`
    // and `json` are held by reference and must outlive the parsing.
    sendCommand->callback([options, &console, &status, &json]() {
        SendOptions& send = options->send;
        // Set before runSend, so that the caller knows the output form even when runSend ends with
        // an exception.
        json = send.json;
        routeServiceMessages(options->verbose);
        send.interval = std::chrono::milliseconds(options->intervalMs);
        // Whole seconds turn into the field's milliseconds without loss: 5 becomes 5000.
        send.stallTimeout = std::chrono::seconds(options->stallSeconds);
        send.wait = std::chrono::seconds(options->waitSeconds);
        send.waitNew = std::chrono::seconds(options->waitNewSeconds);
        status = runSend(send, console);
    });
    return sendCommand;
}
