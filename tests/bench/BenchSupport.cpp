/*
 * Turns raw timings into printable figures and reads the machine's and this process's state from
 * the kernel, mostly through text files under /proc, keeping no state between calls.
 */
#include "tests/bench/BenchSupport.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sorts its own copy, so the caller's samples keep their order; an empty series gives all zeros.
Spread spreadOf(std::vector<double> samples) {
    Spread s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    // An even count takes the mean of the middle two: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    s.min = samples.front();
    s.max = samples.back();
    return s;
}

std::string formatSpread(const Spread& s, int decimals) {
    char text[96];
    std::snprintf(text, sizeof(text), "%.*f (%.*f-%.*f)", decimals, s.median, decimals, s.min,
                  decimals, s.max);
    return text;
}

std::string machineLine() {
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
                model = line.substr(colon + 2);
            break;
        }
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query prints as nproc 0.
    const int nproc = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    return model + ", nproc " + std::to_string(nproc);
}

long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    // The colon must follow the name directly, so a field never matches a longer one it begins;
    // atol skips the blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

bool resetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    // The text is buffered, so a refused write may only show when fclose flushes it; fclose comes
    // first so that it runs even after a failed fputs.
    return std::fclose(f) == 0 && ok;
}
