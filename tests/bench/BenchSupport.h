#pragma once
// What the benchmarks share: a clock, the figures of a series of samples and
// the machine's description.

#include <string>
#include <vector>

// CLOCK_MONOTONIC now, in seconds.
double nowSeconds();

// Median, smallest and largest of a series.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};
Spread spreadOf(std::vector<double> samples);

// "median (min-max)" with `decimals` decimals.
std::string formatSpread(const Spread& s, int decimals);

// The machine, for the figures: processor model and nproc (the CPUs this
// process may run on, as nproc counts them). Call before pinning.
std::string machineLine();

// A field of /proc/self/status (such as "VmHWM"), in KiB; -1 when it cannot be read.
long statusKib(const char* field);
// Sets the peak resident memory (VmHWM) to what is resident now; false when
// the kernel refuses.
bool resetPeak();
