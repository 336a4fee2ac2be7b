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
    ReadFailed, // fewer bytes delivered than the size found, or a read error
    NotValid,   // a container too short to hold its header
    TooLarge,   // the payload does not fit a signed 32-bit count, or no memory for it
    Changed,    // the file's size or times after the read differ from before it
    // Verdicts on a file read whole, given by loadFirmware alone:
    EmptyFile,  // a dump of no bytes: nothing to send
    HeaderOnly, // a container of its header alone: nothing to send
    BadStream,  // the plain stream is not whole SysEx messages (another key, not firmware)
    TooLong,    // a message is longer than the MIDI service carries
};

// The sentence that tells people what `result` means ("Could not open
// file"), the same in the window, orvik-flash and the tools; null for Loaded.
const char* loadResultText(LoadResult result);

// Opens `path` for reading when it names a regular file. Never waits and
// never opens anything else: a FIFO, a socket, a device or a folder is
// refused at once. Returns the descriptor (close-on-exec; the caller closes
// it), or -1 with `error` set to the errno of the failed open, or to 0 when
// the path names something other than a regular file.
int openRegularFile(const char* path, int& error);

// A firmware file in memory, as read from disk.
struct FirmwareImage {
    // `length` + 1 bytes: the payload, then a closing zero.
    std::unique_ptr<char[]> data;
    std::int32_t length = 0;
    // "OK" for a dump; a container's own 64 header bytes otherwise.
    char header[kHeaderSize] = {'O', 'K'};
};

// The two moments of a read between which readFirmwareFile must see any
// change to the file; tests change the file there.
class ReadSeam {
public:
    virtual ~ReadSeam() = default;
    // The size and times of the file at `path` are taken; no byte is read yet.
    virtual void beforeRead(const char* path) = 0;
    // Every byte is read; the size and times are not yet taken again.
    virtual void afterRead(const char* path) = 0;
};

// Tests only: makes every readFirmwareFile call `seam` (null, as the programs
// leave it, for none). The caller keeps `seam` alive until it sets null.
void setReadSeam(ReadSeam* seam);

// What a stream read to its end is taken for.
enum class StreamKind {
    Dump,
    Container,
    // A dump when its first byte starts a SysEx message (0xF0), else a
    // container: a stream has no name to tell.
    ByFirstByte,
};

// Reads `fd` to its end (a pipe, standard input, a file whose size the
// system gives as 0) into `image` as readFirmwareFile reads a file: a
// container's header apart, its payload as stored; `container` says which
// it was taken for. Read in blocks of growing size, none copied as it grows
// and each freed once moved, so that input without end takes no more memory
// than `limit` bytes and one block before it is refused. Returns Loaded;
// TooLarge past `limit` bytes, for a payload past a signed 32-bit count or
// without memory; NotValid for a container shorter than its header;
// ReadFailed on a read error. On any result but Loaded, `image` and
// `container` are left untouched.
LoadResult readFirmwareStream(int fd, StreamKind kind, std::size_t limit, FirmwareImage& image,
                              bool& container);

// Reads the file at `path` (in the file system's encoding;
// UTF-8 on Windows) into `image`: the
// whole file for a dump, the header and the rest for a container. A file
// whose size the kernel gives as 0 (as /proc does) is read to its end. The
// payload is returned as stored; deciphering is the caller's. Changed when
// the file's size, modification or change time differs after the read from
// before it (another program wrote to it meanwhile). On any result but
// Loaded, `image` is left untouched.
LoadResult readFirmwareFile(const char* path, bool container, FirmwareImage& image);
