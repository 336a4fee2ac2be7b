#pragma once
// What the commands' options share: numbers in decimal digits, the key
// file, the output file and its --force.

#include <string>

namespace CLI {
class App;
class Option;
class Validator;
} // namespace CLI

// Longest pace accepted: an hour between two messages is no update any more.
constexpr int kMaxIntervalMs = 3600 * 1000;

// Numbers in decimal digits only, whatever they start with: CLI11 alone
// would read 0x320 as hex and 02000 as octal. Leading zeros are dropped
// before CLI11 converts the digits; anything else is refused.
extern const CLI::Validator kDecimal;

// Whole milliseconds, decimal as kDecimal; a number written otherwise
// ("800.5", "1.5e3") is told so, with the whole number it stands for when
// it is one.
extern const CLI::Validator kWholeMilliseconds;

// Adds --key-file to `command`, the file that holds another build's
// firmware key, kept in `keyFile`. Returns the option; cannot fail.
CLI::Option* addKeyFileOption(CLI::App& command, std::string& keyFile);

// Adds the required -o, the file to write (`help` says which), kept in
// `out`, and --force, which lets it replace a file, kept in `force`.
// Cannot fail.
void addOutputOptions(CLI::App& command, std::string& out, bool& force, const char* help);
