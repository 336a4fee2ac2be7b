#pragma once
// Writing whole files so that no reader ever finds half of one: the files
// orvik-flash writes (pack, unpack).

#include <cstddef>
#include <initializer_list>

// What writing a file came to.
enum class WriteResult {
    Written,
    Exists,       // the target exists and was not to be replaced
    NotRegular,   // the target is a device, FIFO, socket or folder: never replaced
    CreateFailed, // no temporary file could be made in the target's folder
    WriteFailed,  // the bytes did not all reach the disk
    RenameFailed, // the temporary file could not take the target's name
};

struct WriteOutcome {
    WriteResult result = WriteResult::Written;
    int error = 0; // errno of the failed step; 0 when Written or Exists
};

// Writes `length` bytes to `path` (in the file system's encoding;
// UTF-8 on Windows) so that the
// target holds either what it held before or all of the new bytes, and
// nothing else is left in its folder: the bytes go to an unnamed file there
// (O_TMPFILE), which takes the target's name only once it is on the disk.
// Where the file system has no unnamed files, a hidden named one is used,
// removed on any result but Written and by SIGINT, SIGTERM or SIGHUP during
// the write (SIGKILL can leave that one). Without `replace` an existing file
// is never replaced, not even one that appears meanwhile; a regular file
// replaced keeps its permissions. A target that is something else (a device,
// a FIFO, a socket, a folder, through a symbolic link too) is never replaced,
// with `replace` or without: NotRegular, nothing written. On Windows the bytes go to a named file
// beside the target, written through to the disk, which MoveFileExW renames
// onto the target; a console stop (Ctrl+C, the window closed) removes it.
WriteOutcome writeFileAtomically(const char* path, const unsigned char* data, std::size_t length,
                                 bool replace);

// Bytes at `data`, one piece of a file written from several.
struct WritePiece {
    const unsigned char* data;
    std::size_t length;
};

// The same with the file's bytes in pieces, written one after the other (a
// container's header and its payload, each where it already is).
WriteOutcome writeFileAtomically(const char* path, std::initializer_list<WritePiece> pieces,
                                 bool replace);

// Test seam of writeFileAtomically: a call after each block written (with the
// bytes written so far, of every piece), and the
// way of file systems without unnamed files taken everywhere.
struct WriteSeam {
    void (*afterBlock)(std::size_t written) = nullptr;
    bool namedOnly = false;
};
WriteSeam& writeSeam();
