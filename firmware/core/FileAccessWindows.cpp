// The firmware reader's file system calls on Windows: UTF-8 paths opened
// through the wide-character API, read in binary (the C library's text mode
// would turn CR LF into LF and stop at a 0x1A byte), with 64-bit sizes.

#include "firmware/core/FileAccess.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/WindowsPath.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The most one _read takes: its count is an int.
constexpr std::size_t kMaxReadCall = std::size_t{1} << 30;

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

int openRegularFile(const char* path, int& error) {
    error = 0;
    const std::wstring wide = widePath(path);
    // Looked at first, so that a device (COM1, NUL) is never opened.
    struct _stat64 st;
    if (_wstat64(wide.c_str(), &st) != 0) {
        error = errno;
        return -1;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // The name may have been swapped meanwhile: the open file decides.
    if (GetFileType(handleOf(fd)) != FILE_TYPE_DISK) {
        _close(fd);
        return -1;
    }
    return fd;
}

bool fileStamp(int fd, FileStamp& stamp) {
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER size;
    FILE_BASIC_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        return false;
    stamp.size = static_cast<std::uint64_t>(size.QuadPart);
    // Windows keeps its times in 100 ns ticks: one number each.
    stamp.modified[0] = info.LastWriteTime.QuadPart;
    stamp.modified[1] = 0;
    stamp.changed[0] = info.ChangeTime.QuadPart;
    stamp.changed[1] = 0;
    return true;
}

long long readSome(int fd, char* buffer, std::size_t length) {
    const unsigned count = static_cast<unsigned>(std::min(length, kMaxReadCall));
    return _read(fd, buffer, count);
}

void closeFile(int fd) {
    _close(fd);
}
