// Resident memory from /proc/self/statm, in pages.

#include "tests/support/ResidentMemory.h"

#include <unistd.h>

#include <cstdio>

long residentKiB() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        // The resident count is the second field; resetting it on a partial parse leaves 0 as the
        // answer for failure.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
