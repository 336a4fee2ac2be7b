// Windows has no FIFOs, /proc or /sys, and no other user to become: the
// refused files it can make are all in the portable table.

#include "tests/window/RefusedFiles.h"

std::vector<BadCase> posixRefusedCases(const Bytes&) {
    return {};
}
