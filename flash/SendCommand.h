#pragma once
// `send`'s command line: one firmware file to one or more MIDI ports.

namespace CLI {
class App;
}
struct Console;

// Adds `send` to `app`. When it is the command given, its callback runs
// runSend during parsing and leaves its exit status in `status`, and `json`
// set when JSON was asked for. Returns the command; cannot fail.
CLI::App* addSendCommand(CLI::App& app, Console& console, int& status, bool& json);
