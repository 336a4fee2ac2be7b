#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"

// Longest header text a container holds: the field keeps a zero after it, so
// that every reader finds where the text ends.
constexpr std::size_t kMaxHeaderText = kHeaderSize - 1;

// Fills the 64-byte header field with `text` and zero bytes after it.
// Returns false, leaving `field` untouched, when `text` is longer than
// kMaxHeaderText bytes or holds a zero byte (a reader would cut it there).
bool makeHeaderField(const std::string& text, char (&field)[kHeaderSize]);

// A whole container: the header field, then `length` bytes of plain stream
// enciphered under `key` (the firmware key when `keyLength` is 0). Cannot fail
// but for want of memory (std::bad_alloc).
std::vector<unsigned char> buildContainer(const char (&field)[kHeaderSize],
                                          const unsigned char* plain, std::size_t length,
                                          const unsigned char* key, std::size_t keyLength);

// What writing a file came to.
enum class WriteResult {
    Written,
    Exists,       // the target exists and was not to be replaced
    NotRegular,   // the target is a device, FIFO, socket or folder: never replaced
    CreateFailed, // no temporary file could be made in the target's folder
    WriteFailed,  // the bytes did not all reach the disk
    RenameFailed, // the temporary file could not take the target's name
    Abandoned,    // the feed gave the bytes up; nothing of them is left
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
//
// With a `feed`, the bytes are still being made while they are written:
// none is written before the feed says it is ready, and the file takes its
// name only once the feed keeps them.
class WriteFeed;
WriteOutcome writeFileAtomically(const char* path, const unsigned char* data, std::size_t length,
                                 bool replace, WriteFeed* feed = nullptr);

// Where the bytes of a write come from while they are made on another thread.
class WriteFeed {
public:
    virtual ~WriteFeed() = default;
    // Waits until more than `written` bytes are ready; returns how many are,
    // or no more than `written` to give the bytes up.
    virtual std::size_t ready(std::size_t written) = 0;
    // Once every byte is written, before the file takes its name: waits for
    // their verdict. False gives them up.
    virtual bool keep() = 0;
};

// For the writers of each system: the bytes of a write that a feed has
// handed out, all of them without a feed.
class FedBytes {
public:
    FedBytes(WriteFeed* feed, std::size_t length);
    // How many bytes from `written` may be written now, waiting for the feed
    // when none are ready; 0 when it gave them up.
    std::size_t available(std::size_t written);
    // Once all are written: whether they are kept, always without a feed.
    bool kept() { return !feed_ || feed_->keep(); }

private:
    WriteFeed* feed_;
    std::size_t length_;
    std::size_t ready_;
};

// Test seam of writeFileAtomically: a call after each block written, and the
// way of file systems without unnamed files taken everywhere.
struct WriteSeam {
    void (*afterBlock)(std::size_t written) = nullptr;
    bool namedOnly = false;
};
WriteSeam& writeSeam();
