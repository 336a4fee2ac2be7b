#pragma once
// The file system calls of the firmware reader, one source per system:
// FileAccessPosix.cpp, and FileAccessWindows.cpp, which takes UTF-8 paths,
// calls the wide-character API and reads in binary.

#include <cstddef>
#include <cstdint>

// What another program's write to a file changes: its size and its
// modification and change times, at the system's resolution.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified[2] = {}; // whole and fractional parts
    std::int64_t changed[2] = {};

    bool operator==(const FileStamp& other) const {
        return size == other.size && modified[0] == other.modified[0] &&
               modified[1] == other.modified[1] && changed[0] == other.changed[0] &&
               changed[1] == other.changed[1];
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// Takes the stamp of the open file `fd`. False when the system cannot tell.
bool fileStamp(int fd, FileStamp& stamp);

// Reads up to `length` bytes from `fd` at its position, again after an
// interruption. Returns how many came (0 at the end), or -1 on a read error.
long long readSome(int fd, char* buffer, std::size_t length);

// Closes a descriptor from openRegularFile. Cannot fail.
void closeFile(int fd);
