// The firmware reader's file system calls on POSIX systems.

#include "firmware/core/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "firmware/core/FirmwareFile.h"

// ---------------------------------------------------------------------------
// Implementation

int openRegularFile(const char* path, int& error) {
    error = 0;
    // Looked at first, so that a device is never opened: opening one can act
    // on it (a serial line, a tape).
    struct stat st;
    if (stat(path, &st) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        return -1;
    // Should the name be swapped for a FIFO meanwhile, O_NONBLOCK keeps the
    // open from waiting for a writer; the descriptor's own look decides.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int failure = 0;
    if (fstat(fd, &st) != 0)
        failure = errno;
    else if (S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        failure = errno;
    if (failure != 0 || !S_ISREG(st.st_mode)) {
        error = failure;
        close(fd);
        return -1;
    }
    return fd;
}

bool fileStamp(int fd, FileStamp& stamp) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    // A negative size is no file's; a regular file never has one.
    stamp.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    stamp.modified[0] = st.st_mtim.tv_sec;
    stamp.modified[1] = st.st_mtim.tv_nsec;
    stamp.changed[0] = st.st_ctim.tv_sec;
    stamp.changed[1] = st.st_ctim.tv_nsec;
    return true;
}

long long readSome(int fd, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

void closeFile(int fd) {
    close(fd);
}
