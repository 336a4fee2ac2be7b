#pragma once
// Files the window refuses to load: the table's row, its alerts, and the rows
// that only a POSIX system can make (FIFOs, another user's rights, /proc, /sys).

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FileChange.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Streams.h"

inline constexpr char kOpenFailed[] = "ERROR: Could not open file\n: ";
inline constexpr char kReadFailed[] = "ERROR: Could not read file\n: ";
inline constexpr char kNotValid[] = "ERROR: Not a valid firmware file\n: ";

struct BadCase {
    const char* name;
    // Makes the file; returns its path.
    std::function<std::string(const ScratchDir&)> make;
    // The alert, followed by the path.
    const char* alert;
    // What another program does to the file while the window reads it.
    FileChange whileRead = FileChange::None;
    // Runs the load (given) in the folder as the case needs; empty: as this process is.
    std::function<void(const ScratchDir&, const std::function<void()>&)> runLoad = nullptr;
};

// Names the case in test output, instead of dumping its bytes.
inline void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

// The refused files that need POSIX to be made, each with `plain` as its
// bytes where it has any; none on Windows.
std::vector<BadCase> posixRefusedCases(const Bytes& plain);
