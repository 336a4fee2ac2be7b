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

// Runs orvik-flash with `args` (the program's name left out), writing
// standard output to `out`; standard error taken for a terminal when
// `errIsTerminal`.
inline int runFlashInto(std::ostream& out, std::ostream& err, const std::vector<std::string>& args,
                        bool errIsTerminal = false) {
    std::vector<const char*> argv{"orvik-flash"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    Console console{out, err, errIsTerminal};
    return runFlash(static_cast<int>(argv.size()), argv.data(), console);
}

// Runs orvik-flash with `args` (the program's name left out).
inline FlashRun runFlashWith(const std::vector<std::string>& args, bool errIsTerminal = false) {
    std::ostringstream out, err;
    FlashRun run;
    run.status = runFlashInto(out, err, args, errIsTerminal);
    run.out = out.str();
    run.err = err.str();
    return run;
}
