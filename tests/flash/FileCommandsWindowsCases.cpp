// Windows has no FIFOs or device files to give as a key file: its refusals
// are all in the portable table.

#include "tests/flash/FileRefusals.h"

std::vector<RefusalCase> posixRefusalCases() {
    return {};
}

void makePosixRefusalFiles(const ScratchDir&) {}
