#include "firmware/FirmwareFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Closes the file however the read ends.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// From this size on, a zeroed buffer's whole pages come from the kernel.
constexpr std::size_t kKernelZeroedSize = std::size_t{256} << 10;

// `size` bytes, all zero, from new[] (delete[] frees them); null when there
// is no memory. A large buffer is not filled by hand: its whole pages are given
// back to the kernel, which maps a zero page in at the first touch (Linux
// does so for the private anonymous memory that new[] hands out), so that the
// read that follows is the first to write each page. The last byte is always
// written here, so that a checker that tracks writes sees it set.
char* newZeroedBuffer(std::size_t size) {
    char* const p = new (std::nothrow) char[size];
    if (!p)
        return nullptr;
#ifdef __linux__
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (size >= kKernelZeroedSize && pageSize > 0) {
        const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
        const std::uintptr_t last = (begin + size - 1) & ~(page - 1);
        if (last > first &&
            madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
            std::memset(p, 0, first - begin);
            std::memset(reinterpret_cast<char*>(last), 0, begin + size - last);
            return p;
        }
    }
#endif
    std::memset(p, 0, size);
    return p;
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

LoadResult readFirmwareFile(const char* path, bool container, FirmwareImage& image) {
    // Without O_NONBLOCK a FIFO with no writer would block the open for good;
    // only a regular file has firmware bytes (a directory opens too on Linux).
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return LoadResult::OpenFailed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return LoadResult::OpenFailed;
    }
    File file(fdopen(fd, "rb"));
    if (!file) {
        close(fd);
        return LoadResult::OpenFailed;
    }

    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return LoadResult::ReadFailed;
    const off_t size = ftello(file.get());
    if (size < 0)
        return LoadResult::ReadFailed;
    std::rewind(file.get());

    FirmwareImage read;
    off_t payload = size;
    if (container) {
        if (size < static_cast<off_t>(kHeaderSize))
            return LoadResult::NotValid;
        payload -= static_cast<off_t>(kHeaderSize);
    }
    if (payload > std::numeric_limits<std::int32_t>::max())
        return LoadResult::TooLarge;

    if (container && std::fread(read.header, 1, kHeaderSize, file.get()) != kHeaderSize)
        return LoadResult::ReadFailed;

    const std::size_t length = static_cast<std::size_t>(payload);
    read.data.reset(newZeroedBuffer(length + 1));
    if (!read.data)
        return LoadResult::TooLarge;
    if (std::fread(read.data.get(), 1, length, file.get()) != length)
        return LoadResult::ReadFailed;
    read.length = static_cast<std::int32_t>(length);

    image = std::move(read);
    return LoadResult::Loaded;
}
