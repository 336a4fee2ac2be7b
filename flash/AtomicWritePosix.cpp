// Writing whole files so that no reader ever finds half of one, on POSIX
// systems (AtomicWriteWindows.cpp on Windows).

#include "flash/AtomicWrite.h"

#include "flash/FlashPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes per write: the test seam is called between two, and a stop signal
// waits for no more than one.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

using Pieces = std::initializer_list<WritePiece>;

// True when `path` names something that is not a regular file, through a
// symbolic link too: a device or a FIFO is never replaced by a file.
bool otherThanFileAt(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

// The folder part of `path`, for the temporary file and the folder's sync.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the target, unlikely to be anyone else's.
std::string temporaryName(const std::string& path, unsigned attempt) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folderOf(path) + "/." + name + ".tmp-" + std::to_string(getpid()) + "-" +
           std::to_string(attempt);
}

// Creates a named file of our own beside the target, with the mode a plain
// create would give it (0666 less the umask), armed in `guard` from before it
// exists. Returns its descriptor, or -1.
int createNamed(const std::string& path, std::string& tmpPath, RemovedOnStop& guard) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tmpPath = temporaryName(path, attempt);
        if (!guard.arm(tmpPath)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        guard.disarm();
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Gives the unnamed file `fd` the name `to`; fails with EEXIST when a file
// has that name. Through /proc, as any user may; else as a privileged one.
int linkUnnamed(int fd, const char* to) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    const int first = errno;
    if (linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0)
        return 0;
    errno = errno == EEXIST ? EEXIST : first;
    return -1;
}

// False with errno set on a failed write.
bool writeAll(int fd, Pieces pieces) {
    const WriteSeam& seam = writeSeam();
    std::size_t total = 0;
    for (const WritePiece& piece : pieces) {
        std::size_t written = 0;
        while (written < piece.length) {
            const ssize_t n =
                write(fd, piece.data + written, std::min(piece.length - written, kWriteBlock));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += static_cast<std::size_t>(n);
            total += static_cast<std::size_t>(n);
            if (seam.afterBlock)
                seam.afterBlock(total);
        }
    }
    return true;
}

// Written and on the disk before it takes a name, so that a crash leaves
// the old file or the new one, not an empty one. Closes `fd` on failure.
bool writeAndSync(int fd, Pieces pieces, int& error) {
    if (writeAll(fd, pieces) && fsync(fd) == 0)
        return true;
    error = errno;
    close(fd);
    return false;
}

// The new file takes the permissions of the regular file it replaces (none:
// the umask's), so that a private file stays private. A failure leaves the
// umask's, no more open than a new file would be.
void keepMode(int fd, const struct stat* replaced) {
    if (replaced && S_ISREG(replaced->st_mode))
        fchmod(fd, replaced->st_mode & 07777);
}

// Gives the named temporary file the target's name without ever replacing a
// file already there. Some file systems lack the kernel's no-replace rename;
// a hard link has the same guarantee there.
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

// The new name reaches the disk with its folder.
void syncFolder(const std::string& path) {
    const int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

WriteOutcome failedWrite(int error) {
    return {WriteResult::WriteFailed, error};
}

WriteOutcome failedLink(int error) {
    if (error == EEXIST)
        return {WriteResult::Exists, 0};
    return {WriteResult::RenameFailed, error};
}

// The unnamed file `fd`, written whole, takes the target's name. A link never
// replaces a file: an existing target is replaced by a link under a hidden
// name renamed over it, with the stop signals held back in between. Closes `fd`.
WriteOutcome linkIntoPlace(int fd, const char* path, bool replace) {
    int error = 0;
    if (linkUnnamed(fd, path) != 0) {
        error = errno;
        if (error == EEXIST && replace) {
            // Held back from this thread: the two steps must not be parted.
            const StopsToOtherThreads held;
            std::string tmpPath;
            for (unsigned attempt = 0; attempt < 100; ++attempt) {
                tmpPath = temporaryName(path, attempt);
                error = linkUnnamed(fd, tmpPath.c_str()) == 0 ? 0 : errno;
                if (error != EEXIST)
                    break;
            }
            // One made meanwhile is refused as at the start.
            if (error == 0 && otherThanFileAt(path)) {
                unlink(tmpPath.c_str());
                close(fd);
                return {WriteResult::NotRegular, 0};
            }
            if (error == 0 && std::rename(tmpPath.c_str(), path) != 0) {
                error = errno;
                unlink(tmpPath.c_str());
            }
            // EEXIST here means 100 hidden names taken, not the target.
            if (error == EEXIST)
                error = EBUSY;
        }
    }
    close(fd);
    if (error != 0)
        return failedLink(error);
    syncFolder(path);
    return {WriteResult::Written, 0};
}

// Where the file system has no unnamed files: a named one, removed on
// failure and by a stop signal.
WriteOutcome writeNamed(const char* path, Pieces pieces, bool replace,
                        const struct stat* replaced) {
    RemovedOnStop guard;
    std::string tmpPath;
    const int fd = createNamed(path, tmpPath, guard);
    if (fd < 0)
        return {WriteResult::CreateFailed, errno};
    keepMode(fd, replaced);
    int error = 0;
    bool written = writeAndSync(fd, pieces, error);
    if (written && close(fd) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(tmpPath.c_str());
        return failedWrite(error);
    }
    if (replace && otherThanFileAt(path)) {
        unlink(tmpPath.c_str());
        return {WriteResult::NotRegular, 0};
    }
    const int renamed =
        replace ? std::rename(tmpPath.c_str(), path) : renameNoReplace(tmpPath.c_str(), path);
    if (renamed != 0) {
        error = errno;
        unlink(tmpPath.c_str());
        return failedLink(error);
    }
    guard.disarm();
    syncFolder(path);
    return {WriteResult::Written, 0};
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

WriteOutcome writeFileAtomically(const char* path, const unsigned char* data, std::size_t length,
                                 bool replace) {
    return writeFileAtomically(path, {WritePiece{data, length}}, replace);
}

WriteOutcome writeFileAtomically(const char* path, Pieces pieces, bool replace) {
    struct stat st;
    const bool there = lstat(path, &st) == 0;
    if (there && otherThanFileAt(path))
        return {WriteResult::NotRegular, 0};
    if (!replace && there)
        return {WriteResult::Exists, 0};
    const struct stat* replaced = there ? &st : nullptr;

    if (!writeSeam().namedOnly) {
        // Unnamed, the file vanishes with the program whatever ends it.
        const int fd = open(folderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            keepMode(fd, replaced);
            int error = 0;
            if (!writeAndSync(fd, pieces, error))
                return failedWrite(error);
            return linkIntoPlace(fd, path, replace);
        }
        // Any other failure would be the named file's too.
        if (errno != EOPNOTSUPP && errno != EISDIR)
            return {WriteResult::CreateFailed, errno};
    }
    return writeNamed(path, pieces, replace, replaced);
}

WriteSeam& writeSeam() {
    static WriteSeam seam;
    return seam;
}
