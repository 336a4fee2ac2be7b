// Writing whole files so that no reader ever finds half of one, on Windows:
// a temporary file beside the target, written through to the disk, then
// renamed onto the target's name by MoveFileExW.

#include "flash/AtomicWrite.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "firmware/core/WindowsPath.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes per write: the test seam is called between two.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

// How many temporary names are tried before giving up.
constexpr unsigned kTemporaryAttempts = 100;

// Windows takes both separators in a path.
constexpr char kSeparators[] = "\\/";

// The temporary file a console stop (Ctrl+C, Ctrl+Break, the window closed)
// removes while the write runs; the handler runs on a thread of its own.
std::mutex g_pendingMutex;
std::wstring g_pending;

// Marks the temporary file for deletion, then lets the next handler (the
// program's, or the system's, which ends the process) act on the stop.
BOOL WINAPI removePendingOnStop(DWORD) {
    const std::lock_guard<std::mutex> hold(g_pendingMutex);
    if (!g_pending.empty())
        DeleteFileW(g_pending.c_str());
    return FALSE;
}

// While it lives, a console stop removes the temporary file given to arm().
class PendingGuard {
public:
    PendingGuard() { installed_ = SetConsoleCtrlHandler(removePendingOnStop, TRUE) != 0; }
    ~PendingGuard() {
        disarm();
        if (installed_)
            SetConsoleCtrlHandler(removePendingOnStop, FALSE);
    }
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;

    void arm(const std::wstring& path) {
        const std::lock_guard<std::mutex> hold(g_pendingMutex);
        g_pending = path;
    }
    void disarm() {
        const std::lock_guard<std::mutex> hold(g_pendingMutex);
        g_pending.clear();
    }

private:
    bool installed_ = false;
};

// A name beside the target, unlikely to be anyone else's.
std::string temporaryName(const std::string& path, unsigned attempt) {
    const std::size_t slash = path.find_last_of(kSeparators);
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(attempt);
}

// Creates a new temporary file beside the target, armed in `guard` from
// before it exists; others may delete it (the stop handler does, while the
// handle is open). Returns its handle, or INVALID_HANDLE_VALUE with the
// last error set.
HANDLE createTemporary(const std::string& path, std::wstring& tmpPath, PendingGuard& guard) {
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        tmpPath = widePath(temporaryName(path, attempt));
        guard.arm(tmpPath);
        const HANDLE file =
            CreateFileW(tmpPath.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        const DWORD error = GetLastError();
        guard.disarm();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Writes every byte of every piece, then flushes them to the disk. False
// with the last error set on a failed write or flush.
bool writeAndFlush(HANDLE file, std::initializer_list<WritePiece> pieces) {
    const WriteSeam& seam = writeSeam();
    std::size_t total = 0;
    for (const WritePiece& piece : pieces) {
        std::size_t written = 0;
        while (written < piece.length) {
            const DWORD block = static_cast<DWORD>(std::min(piece.length - written, kWriteBlock));
            DWORD done = 0;
            if (!WriteFile(file, piece.data + written, block, &done, nullptr))
                return false;
            written += done;
            total += done;
            if (seam.afterBlock)
                seam.afterBlock(total);
        }
    }
    return FlushFileBuffers(file) != 0;
}

WriteOutcome failed(WriteResult result, DWORD error) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return {WriteResult::Exists, 0};
    return {result, errnoFromWindows(error)};
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

WriteOutcome writeFileAtomically(const char* path, const unsigned char* data, std::size_t length,
                                 bool replace) {
    return writeFileAtomically(path, {WritePiece{data, length}}, replace);
}

WriteOutcome writeFileAtomically(const char* path, std::initializer_list<WritePiece> pieces,
                                 bool replace) {
    const std::wstring target = widePath(path);
    if (!replace && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return {WriteResult::Exists, 0};

    PendingGuard guard;
    std::wstring tmpPath;
    const HANDLE file = createTemporary(path, tmpPath, guard);
    if (file == INVALID_HANDLE_VALUE)
        return {WriteResult::CreateFailed, errnoFromWindows(GetLastError())};
    const bool written = writeAndFlush(file, pieces);
    const DWORD writeError = GetLastError();
    const bool closed = CloseHandle(file) != 0;
    if (!written || !closed) {
        const DWORD error = written ? GetLastError() : writeError;
        DeleteFileW(tmpPath.c_str());
        return {WriteResult::WriteFailed, errnoFromWindows(error)};
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a target that
    // exists, even one that appeared meanwhile.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(tmpPath.c_str(), target.c_str(), flags)) {
        const DWORD error = GetLastError();
        DeleteFileW(tmpPath.c_str());
        return failed(WriteResult::RenameFailed, error);
    }
    guard.disarm();
    return {WriteResult::Written, 0};
}

WriteSeam& writeSeam() {
    static WriteSeam seam;
    return seam;
}
