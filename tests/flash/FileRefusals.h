#pragma once
// The commands' refusals: the table's row, and the rows and files that only
// one system can set up (FIFOs and devices; a device name on Windows).

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FileChange.h"
#include "tests/support/ScratchDir.h"

// A command refused with exit 1, nothing written.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args; // names in the fixture's folder stand for their paths
    const char* said;              // on standard error
    const char* untouched;         // a file that must keep what it held, or stay absent
    // What another program does to the firmware file while it is read.
    FileChange whileRead = FileChange::None;
};

inline void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The refusals that need files of the system's own kind: FIFOs and devices
// on POSIX, a device name on Windows.
std::vector<RefusalCase> posixRefusalCases();
// Makes in `dir` the files those refusals name.
void makePosixRefusalFiles(const ScratchDir& dir);
