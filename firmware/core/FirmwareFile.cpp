#include "firmware/core/FirmwareFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "firmware/core/FileAccess.h"
#include "firmware/core/SysexStream.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Closes a descriptor however the read ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            closeFile(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// What setReadSeam set; null in the programs.
ReadSeam* g_readSeam = nullptr;

// The largest payload a signed 32-bit count holds.
constexpr std::size_t kMaxPayload =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// `size` bytes from new[] (delete[] frees them), not filled: the read fills
// them, and only the pages it fills take memory and time. Null when there is
// no memory.
char* newBuffer(std::size_t size) {
    return new (std::nothrow) char[size];
}

// Reads up to `length` bytes into `buffer`, going on after interrupted and
// partial reads until the file ends; `got` says how many came. False on a
// read error.
bool readUpTo(int fd, char* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    while (got < length) {
        const long long n = readSome(fd, buffer + got, length - got);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves the bytes of a whole file, `size` long, into `out`: the header first
// for a container, then the payload, with a closing zero after it.
LoadResult readSized(int fd, std::uint64_t size, bool container, FirmwareImage& out) {
    std::uint64_t payload = size;
    if (container) {
        if (size < kHeaderSize)
            return LoadResult::NotValid;
        payload -= kHeaderSize;
    }
    if (payload > kMaxPayload)
        return LoadResult::TooLarge;

    std::size_t got = 0;
    if (container && (!readUpTo(fd, out.header, kHeaderSize, got) || got != kHeaderSize))
        return LoadResult::ReadFailed;
    const std::size_t length = static_cast<std::size_t>(payload);
    out.data.reset(newBuffer(length + 1));
    if (!out.data)
        return LoadResult::TooLarge;
    if (!readUpTo(fd, out.data.get(), length, got) || got != length)
        return LoadResult::ReadFailed;
    out.data[length] = 0;
    out.length = static_cast<std::int32_t>(length);
    return LoadResult::Loaded;
}

// The first block a stream is read into, and the largest: small enough for
// a small stream, large enough that a large one is read in few blocks,
// which the system's allocator maps apart and gives back one by one.
constexpr std::size_t kFirstStreamBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestStreamBlock = std::size_t{64} << 20;

// A stream as read: blocks of growing size, none copied as it grows.
struct StreamBlocks {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::size_t> sizes;
    std::size_t total = 0;

    // Moves `count` bytes from block `index`, `offset` on, to `to`, freeing
    // each block once it is all copied, so that the copy adds one block at most.
    void moveOut(char* to, std::size_t count, std::size_t& index, std::size_t& offset) {
        while (count > 0) {
            const std::size_t n = std::min(count, sizes[index] - offset);
            std::memcpy(to, blocks[index].get() + offset, n);
            to += n;
            count -= n;
            offset += n;
            if (offset == sizes[index]) {
                blocks[index].reset();
                ++index;
                offset = 0;
            }
        }
    }
};

// Reads `fd` to its end into `in`; Loaded, TooLarge once past `limit` or
// without memory, or ReadFailed.
LoadResult readBlocks(int fd, std::size_t limit, StreamBlocks& in) {
    std::size_t size = kFirstStreamBlock;
    for (;;) {
        // Not zeroed: only the pages read into take memory.
        std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
        if (!block)
            return LoadResult::TooLarge;
        std::size_t filled = 0;
        bool ended = false;
        while (filled < size) {
            const long long n = readSome(fd, block.get() + filled, size - filled);
            if (n < 0)
                return LoadResult::ReadFailed;
            if (n == 0) {
                ended = true;
                break;
            }
            filled += static_cast<std::size_t>(n);
            in.total += static_cast<std::size_t>(n);
            if (in.total > limit)
                return LoadResult::TooLarge;
        }
        in.blocks.push_back(std::move(block));
        in.sizes.push_back(filled);
        if (ended)
            return LoadResult::Loaded;
        size = std::min(size * 2, kLargestStreamBlock);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool isContainerPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = name.substr(dot);
    if (ext.size() != 4)
        return false;
    static const char kExt[] = ".ofw";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = ext[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kExt[i])
            return false;
    }
    return true;
}

std::string headerText(const char (&header)[kHeaderSize]) {
    const void* zero = std::memchr(header, 0, kHeaderSize);
    const std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - header) : kHeaderSize;
    return std::string(header, n);
}

const char* loadResultText(LoadResult result) {
    switch (result) {
    case LoadResult::Loaded:
        break;
    case LoadResult::OpenFailed:
        return "Could not open file";
    case LoadResult::ReadFailed:
        return "Could not read file";
    case LoadResult::NotValid:
        return "Not a valid firmware file";
    case LoadResult::TooLarge:
        return "File is too large";
    case LoadResult::Changed:
        return "The file changed while it was read";
    case LoadResult::EmptyFile:
        return "Nothing to send: the file is empty";
    case LoadResult::HeaderOnly:
        return "Nothing to send: the container holds only its header";
    case LoadResult::BadStream:
        return "Not a valid firmware file";
    case LoadResult::TooLong:
        return "A message in this file is too long for the MIDI service";
    }
    return nullptr;
}

void setReadSeam(ReadSeam* seam) {
    g_readSeam = seam;
}

LoadResult readFirmwareStream(int fd, StreamKind kind, std::size_t limit, FirmwareImage& image,
                              bool& container) {
    StreamBlocks in;
    const LoadResult result = readBlocks(fd, limit, in);
    if (result != LoadResult::Loaded)
        return result;
    const bool startsAsDump =
        in.total > 0 && static_cast<unsigned char>(in.blocks[0][0]) == kStartOfExclusive;
    const bool isContainer =
        kind == StreamKind::Container || (kind == StreamKind::ByFirstByte && !startsAsDump);
    if (isContainer && in.total < kHeaderSize)
        return LoadResult::NotValid;
    const std::size_t skip = isContainer ? kHeaderSize : 0;
    const std::size_t length = in.total - skip;
    if (length > kMaxPayload)
        return LoadResult::TooLarge;
    FirmwareImage got;
    std::size_t index = 0, offset = 0;
    if (isContainer)
        in.moveOut(got.header, kHeaderSize, index, offset);
    got.data.reset(new (std::nothrow) char[length + 1]);
    if (!got.data)
        return LoadResult::TooLarge;
    in.moveOut(got.data.get(), length, index, offset);
    got.data[length] = '\0';
    got.length = static_cast<std::int32_t>(length);
    image = std::move(got);
    container = isContainer;
    return LoadResult::Loaded;
}

LoadResult readFirmwareFile(const char* path, bool container, FirmwareImage& image) {
    ReadSeam* const seam = g_readSeam;
    int openError = 0;
    const Descriptor file(openRegularFile(path, openError));
    if (file.get() < 0)
        return LoadResult::OpenFailed;
    FileStamp before;
    if (!fileStamp(file.get(), before))
        return LoadResult::ReadFailed;
    if (seam)
        seam->beforeRead(path);

    FirmwareImage loaded;
    // A file whose size the kernel gives as 0 though it has bytes (a /proc
    // file) is read to its end.
    bool taken = container;
    const LoadResult result =
        before.size == 0
            ? readFirmwareStream(file.get(), container ? StreamKind::Container : StreamKind::Dump,
                                 kMaxPayload + (container ? kHeaderSize : 0), loaded, taken)
            : readSized(file.get(), before.size, container, loaded);
    if (seam)
        seam->afterRead(path);
    // A file written while it was read may hold parts of two firmwares.
    FileStamp after;
    if (!fileStamp(file.get(), after))
        return LoadResult::ReadFailed;
    if (after != before)
        return LoadResult::Changed;
    if (result != LoadResult::Loaded)
        return result;
    image = std::move(loaded);
    return LoadResult::Loaded;
}
