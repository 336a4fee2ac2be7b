#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Size of the plain header text at the start of a firmware container.
constexpr std::size_t kHeaderSize = 64;

// The header text shown for a plain SysEx dump, which has no header.
constexpr char kDumpHeaderText[] = "OK";

// True when the file name's own extension is ".ofw", in any case; a ".ofw"
// elsewhere in the path (a folder name) does not count.
bool isContainerPath(const std::string& path);

// The text of a container header: the bytes before the first zero, never more
// than the field holds.
std::string headerText(const char (&header)[kHeaderSize]);

// What reading a firmware file came to.
enum class LoadResult {
    Loaded,
    OpenFailed, // missing, unreadable, or not a regular file
    ReadFailed, // fewer bytes delivered than the size found
    NotValid,   // a container too short to hold its header
    TooLarge,   // the payload does not fit a signed 32-bit count, or no memory for it
};

// A firmware file in memory, as read from disk.
struct FirmwareImage {
    // `length` + 1 bytes, zero-filled before the read, so a closing zero follows the payload.
    std::unique_ptr<char[]> data;
    std::int32_t length = 0;
    // "OK" for a dump; a container's own 64 header bytes otherwise.
    char header[kHeaderSize] = {'O', 'K'};
};

// Reads the file at `path` (in the file system's encoding) into `image`: the
// whole file for a dump, the header and the rest for a container. The payload
// is returned as stored; deciphering is the caller's. On any result but
// Loaded, `image` is left untouched.
LoadResult readFirmwareFile(const char* path, bool container, FirmwareImage& image);
