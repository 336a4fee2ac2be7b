// The per-port lock on POSIX: one file per port in a folder of the user's,
// locked with flock(2). The kernel drops the lock when its holder ends in any
// way, so no lock outlives a crashed sender.

#include "midi/service/PortLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "firmware/core/Sha256.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kFolderName[] = "orvik-updater";
// Where the folder goes without a runtime folder: a per-user name under /tmp,
// which every program of the user finds without any setting.
constexpr char kFallbackPrefix[] = "/tmp/orvik-updater-";
constexpr char kFileSuffix[] = ".lock";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Room for a process id as text, with its line end.
constexpr std::size_t kPidTextSize = 32;

// "cannot open the lock folder PATH: No such file or directory".
std::string failure(const char* what, const std::string& path) {
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

// Opens the lock folder, made first when missing. Refuses one that is a
// symbolic link, not a folder, not the user's own, or writable by others:
// under /tmp anyone may have made it first. Returns the descriptor, or -1
// with `problem` said.
int openFolder(const std::string& path, std::string& problem) {
    if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        problem = failure("make the lock folder", path);
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = failure("open the lock folder", path);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        problem = failure("look at the lock folder", path);
    } else if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
               (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "the lock folder " + path +
                  " is not a folder of this user's that only this user may write to";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// The process id at the start of the lock file, or 0.
long readHolder(int fd) {
    char text[kPidTextSize] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

// Puts this process's id in the lock file for the next taker to read; a
// file left without one only makes the holder unknown to it.
void writeHolder(int fd) {
    const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) == 0) {
        const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
        (void)written;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string PortLock::folder() {
    // A relative path would be a different folder for each working folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + kFolderName;
    return kFallbackPrefix + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::string PortLock::fileName(const std::string& portName) {
    return sha256Hex(reinterpret_cast<const unsigned char*>(portName.data()), portName.size()) +
           kFileSuffix;
}

PortLock::Result PortLock::take(const std::string& portName) {
    Result result;
    const std::string dir = folder();
    const int dirFd = openFolder(dir, result.problem);
    if (dirFd < 0)
        return result;
    const std::string name = fileName(portName);
    // Close-on-exec: a child, a JACK server the library starts among them,
    // must not go on holding the lock after this process.
    const int fd =
        openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        result.problem = failure("open the lock file", dir + "/" + name);
    close(dirFd);
    if (fd < 0)
        return result;

    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.problem = "the lock file " + dir + "/" + name + " is not a plain file";
        close(fd);
        return result;
    }
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            result.kind = Result::Held;
            result.holder = readHolder(fd);
        } else {
            result.problem = failure("lock", dir + "/" + name);
        }
        close(fd);
        return result;
    }
    writeHolder(fd);
    result.kind = Result::Taken;
    result.lock = PortLock(fd);
    return result;
}

PortLock::~PortLock() {
    release();
}

PortLock::PortLock(PortLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void PortLock::release() {
    if (fd_ < 0)
        return;
    // Emptied while still held, so that no one reads a stale holder. The
    // file stays: removing it would let two takers lock two files of one name.
    if (ftruncate(fd_, 0) != 0) {
        // Only a stale number left behind, read by no one while unlocked.
    }
    close(fd_);
    fd_ = -1;
}
