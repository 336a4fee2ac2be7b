// Resident memory as Windows counts it: the working set.

#include "tests/support/ResidentMemory.h"

#include <windows.h>

#include <psapi.h>

namespace {

constexpr SIZE_T kBytesPerKiB = 1024;

} // namespace

long residentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<long>(counters.WorkingSetSize / kBytesPerKiB);
}
