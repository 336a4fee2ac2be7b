// The per-port lock on Windows: one file per port in the user's local
// application data folder, with a byte range locked by LockFileEx. Windows
// drops the lock when its holder ends in any way, so no lock outlives a
// crashed sender. Whether WinMM refuses a second open of an output is up to
// its driver, and it never says who holds one: so the lock is not left to it.

#include "midi/service/PortLock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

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

// A wide environment value, or empty.
std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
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
    std::wstring base = environment(L"LOCALAPPDATA");
    if (base.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        base = n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring(L".");
    }
    if (base.back() == L'\\' || base.back() == L'/')
        base.pop_back();
    return utf8Path(base) + "\\" + kFolderName;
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
    const std::string path = dir + "\\" + fileName(portName);
    const HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result.problem = failure("open the lock file", path, GetLastError());
        return result;
    }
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
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
    if (fd < 0) {
        result.problem = "cannot keep the lock file " + path + " open";
        CloseHandle(file);
        return result;
    }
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
