// What the commands' options share.

#include "flash/CommandOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "firmware/core/ShownText.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kKeyFileHelp[] = "File holding the 16 ASCII letters of another build's firmware key "
                                "(default: the key built in)";

// True for a number written with a fraction or an exponent ("1.5e3",
// "800.5"), as people write them, but none of the forms CLI11 would read in
// another base or with a sign.
bool isDecimalFraction(const std::string& value) {
    const std::size_t exponent = value.find_first_of("eE");
    const std::string mantissa = value.substr(0, exponent);
    const std::size_t dot = mantissa.find('.');
    const bool digits =
        mantissa.find_first_not_of("0123456789.") == std::string::npos &&
        mantissa.find_first_of("0123456789") != std::string::npos &&
        (dot == std::string::npos || mantissa.find('.', dot + 1) == std::string::npos);
    if (!digits)
        return false;
    if (exponent == std::string::npos)
        return dot != std::string::npos;
    std::string power = value.substr(exponent + 1);
    if (!power.empty() && (power[0] == '+' || power[0] == '-'))
        power.erase(0, 1);
    return !power.empty() && power.find_first_not_of("0123456789") == std::string::npos;
}

// CLI11 takes "-o=x.syx" as -o with "=x.syx": the '=' is refused rather
// than written into a file's name.
const CLI::Validator kOutputName(
    [](std::string& value) {
        if (value.empty() || value[0] != '=')
            return std::string();
        return "the name " + shownText(value) +
               " starts with '=': write -o NAME (or ./=NAME for a name that starts with '=')";
    },
    "");

} // namespace

// ---------------------------------------------------------------------------
// Implementation

const CLI::Validator kDecimal(
    [](std::string& value) {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return "not a whole number in decimal digits: " + shownText(value);
        value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
        return std::string();
    },
    "");

const CLI::Validator kWholeMilliseconds(
    [](std::string& value) {
        if (!isDecimalFraction(value))
            return kDecimal(value);
        const double ms = std::strtod(value.c_str(), nullptr);
        if (ms == std::floor(ms) && ms <= kMaxIntervalMs)
            return "whole milliseconds only: " + value + " is " +
                   std::to_string(static_cast<long long>(ms)) + "; write " +
                   std::to_string(static_cast<long long>(ms));
        return "whole milliseconds only: " + value + " is not a whole number of milliseconds";
    },
    "");

CLI::Option* addKeyFileOption(CLI::App& command, std::string& keyFile) {
    return command.add_option("--key-file", keyFile, kKeyFileHelp);
}

void addOutputOptions(CLI::App& command, std::string& out, bool& force, const char* help) {
    command.add_option("-o", out, help)->required()->check(kOutputName);
    command.add_flag("--force", force, "Replace an existing output file");
}
