#pragma once
// `verify`: whether a capture holds exactly what a firmware file sends.

namespace CLI {
class App;
}
struct Console;

// Adds `verify` to `app`. When it is the command given, its callback runs it
// during parsing and leaves its exit status in `status`. Returns the command; cannot fail.
CLI::App* addVerifyCommand(CLI::App& app, Console& console, int& status);
