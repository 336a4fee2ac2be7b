#pragma once
// `info`: what firmware files hold, and whether the MIDI service in use can
// carry them.

namespace CLI {
class App;
}
struct Console;

// Adds `info` to `app`. When it is the command given, its callback runs it
// during parsing and leaves its exit status in `status`, and `json` set
// when JSON was asked for. Returns the command; cannot fail.
CLI::App* addInfoCommand(CLI::App& app, Console& console, int& status, bool& json);
