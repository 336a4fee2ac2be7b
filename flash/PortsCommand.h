#pragma once
// `ports`: the MIDI output ports, numbered as the window lists them.

namespace CLI {
class App;
}
struct Console;

// Adds `ports` to `app`. When it is the command given, its callback runs it
// during parsing and leaves its exit status in `status`, and `json` set
// when JSON was asked for. Returns the command; cannot fail.
CLI::App* addPortsCommand(CLI::App& app, Console& console, int& status, bool& json);
