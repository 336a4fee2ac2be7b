#pragma once
// `pack`: a container made from a plain SysEx stream.

namespace CLI {
class App;
}
struct Console;

// Adds `pack` to `app`. When it is the command given, its callback runs it
// during parsing and leaves its exit status in `status`. Returns the
// command; cannot fail.
CLI::App* addPackCommand(CLI::App& app, Console& console, int& status);
