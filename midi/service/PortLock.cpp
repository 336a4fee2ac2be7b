// The per-port lock on POSIX: one file per port in a folder that every user
// of the computer shares, locked with flock(2). The kernel drops the lock when
// its holder ends in any way, so no lock outlives a crashed sender.
//
// Anyone may have made the folder or a file in it first, and anyone may plant
// a link or a named pipe under a lock file's name: so nothing there is
// followed, created over or written unless it is this user's own plain file.
// A file another user made is opened read-only: flock needs no more.

#include "midi/service/PortLock.h"

#include <fcntl.h>
#include <signal.h>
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

// Where lock files go on Linux (the Filesystem Hierarchy Standard's place,
// writable by every user): the same folder whatever the environment says, so
// that a cron job, a login over ssh, sudo and a desktop session meet.
constexpr char kMachineBase[] = "/run/lock";
constexpr char kFolderName[] = "orvik-updater";
constexpr char kFileSuffix[] = ".lock";
// As /tmp: every user may add files, and only a file's owner remove it.
constexpr mode_t kFolderMode = 01777;
// Others open it read-only to lock it; only its maker writes the holder in it.
constexpr mode_t kFileMode = 0644;
// Room for a process id as text, with its line end.
constexpr std::size_t kPidTextSize = 32;
// Never blocks on a named pipe or a device that took a lock file's name.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The test's replacement of kMachineBase; empty for the computer's own.
std::string& baseForTests() {
    static std::string base;
    return base;
}

// "cannot open the lock folder PATH: No such file or directory".
std::string failure(const char* what, const std::string& path) {
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

// Opens the lock folder, made first when missing, and opens it to every
// user as the first taker. Refuses one that is a symbolic link or not a
// folder, and one that others may write to without the sticky bit, where
// anyone could remove the file another sender holds. Returns the descriptor,
// or -1 with `problem` said.
int openFolder(const std::string& path, std::string& problem) {
    const bool made = mkdir(path.c_str(), kFolderMode) == 0;
    if (!made && errno != EEXIST) {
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
    } else if (!S_ISDIR(info.st_mode)) {
        problem = "the lock folder " + path + " is not a folder";
    } else {
        // mkdir's mode went through the umask.
        if (made && info.st_uid == geteuid() && fchmod(fd, kFolderMode) == 0)
            info.st_mode = S_IFDIR | kFolderMode;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0)
            return fd;
        problem = "the lock folder " + path +
                  " may be changed by other users but is not sticky (mode 1777)";
    }
    close(fd);
    return -1;
}

// Opens the lock file `name` in the folder `dirFd`, made when missing: read
// and write when it is this user's, read-only when another user's. Refuses a
// symbolic link, anything but a plain file, and a file with a second name (a
// hard link to a file elsewhere). Returns the descriptor, or -1 with
// `problem` said; `writable` tells how it was opened.
int openFile(int dirFd, const std::string& name, const std::string& path, bool& writable,
             std::string& problem) {
    const std::string notPlain =
        "the lock file " + path + " is not a plain file with one name; it is left alone";
    for (;;) {
        struct stat info;
        int fd;
        if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                problem = failure("look at the lock file", path);
                return -1;
            }
            // New: made this user's own, with the mode others need whatever
            // the umask. Someone faster makes it exist: then look again.
            fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kFileMode);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0) {
                problem = failure("make the lock file", path);
                return -1;
            }
            if (fchmod(fd, kFileMode) != 0) {
                // Others then cannot open it: they say so.
            }
        } else if (S_ISLNK(info.st_mode)) {
            problem = "the lock file " + path + " is a symbolic link; it is not followed";
            return -1;
        } else if (!S_ISREG(info.st_mode)) {
            problem = notPlain;
            return -1;
        } else {
            const int access = info.st_uid == geteuid() ? O_RDWR : O_RDONLY;
            fd = openat(dirFd, name.c_str(), access | kOpenFlags);
            if (fd < 0) {
                problem = failure("open the lock file", path);
                return -1;
            }
        }
        // What was opened, which may not be what was looked at.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
            problem = notPlain;
            close(fd);
            return -1;
        }
        writable = info.st_uid == geteuid() && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
        return fd;
    }
}

// The process id at the start of the lock file, or 0.
long readHolder(int fd) {
    char text[kPidTextSize] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0)
        return 0;
    // A holder that crashed left its number; a file another user made, held
    // by one who could not write in it, may still hold it.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? pid : 0;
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
    const std::string& base = baseForTests();
    return (base.empty() ? std::string(kMachineBase) : base) + "/" + kFolderName;
}

std::string PortLock::setBaseForTests(const std::string& base) {
    return std::exchange(baseForTests(), base);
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
    const std::string path = dir + "/" + name;
    // Close-on-exec: a child, a JACK server the library starts among them,
    // must not go on holding the lock after this process.
    bool writable = false;
    const int fd = openFile(dirFd, name, path, writable, result.problem);
    close(dirFd);
    if (fd < 0)
        return result;

    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            result.kind = Result::Held;
            result.holder = readHolder(fd);
        } else {
            result.problem = failure("lock", path);
        }
        close(fd);
        return result;
    }
    if (writable)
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
