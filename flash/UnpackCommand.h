#pragma once
// `unpack`: the plain SysEx stream of a container.

namespace CLI {
class App;
}
struct Console;

// Adds `unpack` to `app`. When it is the command given, its callback runs
// it during parsing and leaves its exit status in `status`. Returns the
// command; cannot fail.
CLI::App* addUnpackCommand(CLI::App& app, Console& console, int& status);
