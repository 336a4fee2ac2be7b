// The per-port lock on Windows: one file per port in a folder of the
// computer's ProgramData, which every user shares, with a byte range locked by
// LockFileEx. Windows drops the lock when its holder ends in any way, so no
// lock outlives a crashed sender. ProgramData lets every user add files and
// read the others' files: a lock file another user made is opened read-only,
// which LockFileEx needs no more than; a link or a file with a second name is
// not used. Whether WinMM refuses a second open of an output is up to
// its driver, and it never says who holds one: so the lock is not left to it.

#include "midi/service/PortLock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "firmware/core/Sha256.h"
#include "firmware/core/WindowsPath.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kFolderName[] = "orvik-updater";
constexpr char kFileSuffix[] = ".lock";
// The byte locked: far past the holder's id at the start of the file, which
// others must be able to read while the lock is held.
constexpr DWORD kLockedByteHigh = 1;
// Room for a process id as text, with its line end.
constexpr std::size_t kPidTextSize = 32;

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// "cannot open the lock file PATH (Windows error 5)".
std::string failure(const char* what, const std::string& path, DWORD error) {
    return std::string("cannot ") + what + " " + path + ": " +
           std::strerror(errnoFromWindows(error)) + " (Windows error " + std::to_string(error) +
           ")";
}

// The test's replacement of the ProgramData folder; empty for the computer's own.
std::string& baseForTests() {
    static std::string base;
    return base;
}

// The computer's ProgramData folder, as the system knows it (not as an
// environment variable says); "C:\\ProgramData" when it cannot tell.
std::string programData() {
    PWSTR path = nullptr;
    std::string folder = "C:\\ProgramData";
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK && path)
        folder = utf8Path(path);
    CoTaskMemFree(path);
    return folder;
}

// Opens the lock file at `path`, made when missing: read and write where
// this user may, else read-only. Refuses a link (a reparse point), a folder
// and a file with a second name. Returns the handle, or INVALID_HANDLE_VALUE
// with `problem` said; `writable` tells how it was opened.
HANDLE openFile(const std::string& path, bool& writable, std::string& problem) {
    const std::wstring wide = widePath(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    writable = true;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_ALWAYS, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        writable = false;
        file =
            CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        problem = failure("open the lock file", path, GetLastError());
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
        problem = "the lock file " + path + " is not a plain file with one name; it is left alone";
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The process id at the start of the lock file, or 0.
long readHolder(HANDLE file) {
    char text[kPidTextSize] = {};
    OVERLAPPED at = {};
    DWORD n = 0;
    if (!ReadFile(file, text, sizeof text - 1, &n, &at) || n == 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

// Puts this process's id in the lock file for the next taker to read.
void writeHolder(HANDLE file) {
    const std::string text =
        std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + "\n";
    OVERLAPPED at = {};
    DWORD n = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file))
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &n, &at);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string PortLock::folder() {
    const std::string& base = baseForTests();
    return (base.empty() ? programData() : base) + "\\" + kFolderName;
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
    if (!CreateDirectoryW(widePath(dir).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        result.problem = failure("make the lock folder", dir, GetLastError());
        return result;
    }
    const DWORD attributes = GetFileAttributesW(widePath(dir).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
        result.problem = "the lock folder " + dir + " is not a folder; it is not followed";
        return result;
    }
    const std::string path = dir + "\\" + fileName(portName);
    bool writable = false;
    const HANDLE file = openFile(path, writable, result.problem);
    if (file == INVALID_HANDLE_VALUE)
        return result;
    OVERLAPPED at = {};
    at.OffsetHigh = kLockedByteHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            result.kind = Result::Held;
            result.holder = readHolder(file);
        } else {
            result.problem = failure("lock", path, error);
        }
        CloseHandle(file);
        return result;
    }
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(file), writable ? _O_RDWR : _O_RDONLY);
    if (fd < 0) {
        result.problem = "cannot keep the lock file " + path + " open";
        CloseHandle(file);
        return result;
    }
    if (writable)
        writeHolder(file);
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
    // Emptied while still held, so that no one reads a stale holder; closing
    // the handle gives up the lock.
    const HANDLE file = handleOf(fd_);
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0)
        SetEndOfFile(file);
    _close(fd_);
    fd_ = -1;
}
