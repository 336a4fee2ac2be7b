// Windows has no FIFOs or device files to make in a folder: its refusals are
// in the portable table, and a device name, which names the device in any
// folder.

#include "tests/flash/FileRefusals.h"

std::vector<RefusalCase> posixRefusalCases() {
    // NUL is the null device wherever it is named; --force must not make it
    // a file, nor write into it as if the bytes were kept.
    return {RefusalCase{"UnpackOntoTheNullDeviceWithForce",
                        {"unpack", "good.ofw", "-o", "NUL", "--force"},
                        "NUL is not a regular file; nothing was written",
                        "new.syx"}};
}

void makePosixRefusalFiles(const ScratchDir&) {}
