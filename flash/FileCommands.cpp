// What info, pack and unpack share: standard input and output as "-", the
// one loading rule for both, and writing a file whole or not at all.

#include "flash/FileCommands.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/FlashPlatform.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The name that stands for standard input or output.
constexpr char kStdio[] = "-";

// The most bytes standard input may hold: a container's header and the
// longest payload.
std::size_t g_stdinLimit =
    kHeaderSize + static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

bool isFolder(const std::string& path) {
    return folderAt(path);
}

std::string folderInTheWay(const std::string& path) {
    return shownPath(path) + " is a folder; -o names the file to write";
}

// A device or FIFO replaced by a file would lie to whoever reads it next.
std::string notAFile(const std::string& path) {
    return shownText(path) + " is not a regular file; nothing was written";
}

// Whether the file at `path` was written, after saying why not.
bool wroteFile(const WriteOutcome& outcome, const std::string& path, Console& console) {
    switch (outcome.result) {
    case WriteResult::Written:
        return true;
    case WriteResult::Exists:
        complain(console, shownPath(path) + " exists already; --force replaces it");
        return false;
    case WriteResult::NotRegular:
        complain(console, notAFile(path));
        return false;
    case WriteResult::CreateFailed:
    case WriteResult::WriteFailed:
    case WriteResult::RenameFailed:
        break;
    }
    complain(console,
             "Could not write file: " + shownPath(path) + ": " + std::strerror(outcome.error));
    return false;
}

bool fileExists(const std::string& path) {
    return pathExists(path);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool isStdio(const std::string& path) {
    return path == kStdio;
}

std::string shownName(const std::string& path) {
    return isStdio(path) ? "standard input" : shownPath(path);
}

LoadResult loadInput(const std::string& path, const Decipher& decipher, bool guess,
                     LoadedFirmware& firmware, std::size_t listOver) {
    if (!isStdio(path))
        return loadFirmware(path, decipher, kAnyMessageSize, firmware, listOver);
    return loadFirmwareStream(STDIN_FILENO, guess ? StreamKind::ByFirstByte : StreamKind::Container,
                              g_stdinLimit, decipher, kAnyMessageSize, firmware, listOver);
}

std::string openReason(LoadResult result, const std::string& path) {
    return result == LoadResult::OpenFailed && !isStdio(path) ? openFailureReason(path) : "";
}

bool writeOutput(const std::string& path, std::initializer_list<WritePiece> pieces, bool force,
                 Console& console) {
    if (isStdio(path)) {
        for (const WritePiece& piece : pieces)
            console.out.write(reinterpret_cast<const char*>(piece.data),
                              static_cast<std::streamsize>(piece.length));
        console.out.flush();
        // A failure is told once, with its reason, as the run ends.
        return static_cast<bool>(console.out);
    }
    if (isFolder(path)) {
        complain(console, folderInTheWay(path));
        return false;
    }
    return wroteFile(writeFileAtomically(path.c_str(), pieces, force), path, console);
}

bool outputFree(const std::string& path, bool force, Console& console) {
    if (isStdio(path))
        return true;
    if (isFolder(path)) {
        complain(console, folderInTheWay(path));
        return false;
    }
    if (otherThanFileAt(path)) {
        complain(console, notAFile(path));
        return false;
    }
    if (force || !fileExists(path))
        return true;
    complain(console, shownPath(path) + " exists already; --force replaces it");
    return false;
}

std::size_t setStandardInputLimit(std::size_t bytes) {
    const std::size_t before = g_stdinLimit;
    g_stdinLimit = bytes;
    return before;
}
