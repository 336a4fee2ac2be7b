// Writing firmware files: containers made from a plain stream, and whole files
// written so that no reader ever finds half of one.

#include "firmware/ContainerWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "firmware/FirmwareKey.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The folder part of `path`, for the temporary file and the folder's sync.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a file of our own beside the target, with the mode a plain create
// would give it (0666 less the umask). Returns its descriptor, or -1.
int createTemporary(const std::string& path, std::string& tmpPath) {
    const std::string folder = folderOf(path);
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tmpPath = folder + "/." + name + ".tmp-" + std::to_string(getpid()) + "-" +
                  std::to_string(attempt);
        const int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the temporary file the target's name without ever replacing a file
// already there. Some file systems lack the kernel's no-replace rename; a
// hard link has the same guarantee there.
int renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (link(from, to) != 0)
        return -1;
    unlink(from);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool makeHeaderField(const std::string& text, char (&field)[kHeaderSize]) {
    if (text.size() > kMaxHeaderText || text.find('\0') != std::string::npos)
        return false;
    std::memset(field, 0, kHeaderSize);
    std::memcpy(field, text.data(), text.size());
    return true;
}

std::vector<unsigned char> buildContainer(const char (&field)[kHeaderSize],
                                          const unsigned char* plain, std::size_t length,
                                          const unsigned char* key, std::size_t keyLength) {
    std::vector<unsigned char> out(kHeaderSize + length);
    std::memcpy(out.data(), field, kHeaderSize);
    if (length > 0) {
        std::memcpy(out.data() + kHeaderSize, plain, length);
        firmwareCipher(out.data() + kHeaderSize, length, key, keyLength);
    }
    return out;
}

WriteOutcome writeFileAtomically(const char* path, const unsigned char* data, std::size_t length,
                                 bool replace) {
    struct stat st;
    if (!replace && lstat(path, &st) == 0)
        return {WriteResult::Exists, 0};

    std::string tmpPath;
    const int fd = createTemporary(path, tmpPath);
    if (fd < 0)
        return {WriteResult::CreateFailed, errno};
    // Written and on the disk before it takes the name, so that a crash
    // leaves the old file or the new one, not an empty one.
    bool written = writeAll(fd, data, length) && fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(tmpPath.c_str());
        return {WriteResult::WriteFailed, error};
    }

    const int renamed =
        replace ? std::rename(tmpPath.c_str(), path) : renameNoReplace(tmpPath.c_str(), path);
    if (renamed != 0) {
        error = errno;
        unlink(tmpPath.c_str());
        return {error == EEXIST ? WriteResult::Exists : WriteResult::RenameFailed,
                error == EEXIST ? 0 : error};
    }
    // The new name itself reaches the disk with the folder.
    const int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {WriteResult::Written, 0};
}
