// The command line of orvik-flash: one command per job, each with its --help.

#include "flash/FlashApp.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "flash/Identify.h"
#include "flash/InfoCommand.h"
#include "flash/Json.h"
#include "flash/OutputStream.h"
#include "flash/PackCommand.h"
#include "flash/PortsCommand.h"
#include "flash/SendCommand.h"
#include "flash/UnpackCommand.h"
#include "flash/Verify.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kProgram[] = "orvik-flash";

// The JSON flag among the arguments, for a command line CLI11 refused.
bool asksJson(int argc, const char* const* argv) {
    // Scans the raw arguments because a refused parse may end before the bound flags are set.
    // Argument 0 is the program's name.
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

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void complain(Console& console, const std::string& text) {
    // The problem is noted without the program's name, so the JSON message carries the bare text
    // while the error stream shows the prefix.
    noteProblem(console, text);
    console.err << kProgram << ": " << text << "\n";
    console.err.flush();
}

void noteProblem(Console& console, const std::string& text) {
    // A later problem replaces an earlier one, so the last one told ends up in the error event.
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
    CLI::App app("Sends firmware to Orvik instruments over MIDI, and builds and inspects "
                 "firmware files, without a window.",
                 kProgram);
    app.set_version_flag("--version", std::string(kProgram) + " " + ORVIK_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success; 1 bad usage or bad input, found before anything is "
               "opened or sent; 2 a MIDI failure or a port another update is sending to; 129, 130 "
               "or 143 when stopped by SIGHUP, SIGINT or SIGTERM. identify: 2 when no instrument "
               "answered; verify: 2 when the capture differs.");

    // Each command runs from its callback while parsing, and leaves its status here.
    int status = kExitOk;
    addPortsCommand(app, console, status, asked.json);
    addInfoCommand(app, console, status, asked.json);
    addUnpackCommand(app, console, status);
    addPackCommand(app, console, status);
    const CLI::App* send = addSendCommand(app, console, status, asked.json);
    addIdentifyCommand(app, console, status, asked.json);
    addVerifyCommand(app, console, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, console.out, console.err);
        console.out.flush();
        console.err.flush();
        if (code == 0)
            return kExitOk;
        asked.json = asksJson(argc, argv);
        asked.send = asksSend(argc, argv);
        noteProblem(console, e.what());
        return kExitInput;
    }
    asked.send = send->parsed();
    return status;
}

} // namespace
