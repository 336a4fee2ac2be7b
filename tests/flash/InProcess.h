#pragma once
// orvik-flash run inside the test, with the MIDI test double behind it.

#include <sstream>
#include <string>
#include <vector>

#include "flash/FlashApp.h"

// What one run printed and returned.
struct FlashRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs orvik-flash with `args` (the program's name left out).
inline FlashRun runFlashWith(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"orvik-flash"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    Console console{out, err, false};
    FlashRun run;
    run.status = runFlash(static_cast<int>(argv.size()), argv.data(), console);
    run.out = out.str();
    run.err = err.str();
    return run;
}
