#pragma once
// `identify`: which instrument answers on a port, and which firmware it runs.

namespace CLI {
class App;
}
struct Console;

// Adds `identify` to `app`. When it is the command given, its callback runs
// it during parsing and leaves its exit status in `status`, and `json` set
// when JSON was asked for. Returns the command; cannot fail.
CLI::App* addIdentifyCommand(CLI::App& app, Console& console, int& status, bool& json);
