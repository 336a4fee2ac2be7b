// orvik-flash's system calls on Windows: console control events for the
// stops, event objects for the wake-ups, binary standard streams.

#include "flash/FlashPlatform.h"

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "firmware/core/WindowsPath.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The timer resolution asked for, in ms: the default tick of some 15.6 ms
// would make each message late by up to that.
constexpr UINT kTimerResolutionMs = 1;

// What the handler, on a thread of the system's, hands to the watch.
std::atomic<int> g_firstStop{0};
std::atomic<int> g_stops{0};
std::atomic<HANDLE> g_stopEvent{nullptr};

// The signal a console control event stands for.
int signalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return SIGINT;
    case CTRL_CLOSE_EVENT:
        return kHangUpSignal;
    }
    return SIGTERM; // a logoff or a shutdown
}

// Records the stop for the watch. Ctrl+C and Ctrl+Break are then handled;
// for the others the system ends the process once this returns (or after
// some seconds), so it waits instead: the program closes its ports and exits
// with its own status meanwhile.
BOOL WINAPI onConsoleStop(DWORD event) {
    int none = 0;
    g_firstStop.compare_exchange_strong(none, signalOf(event));
    ++g_stops;
    const HANDLE stopEvent = g_stopEvent.load();
    if (stopEvent)
        SetEvent(stopEvent);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

HANDLE handleOf(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

} // namespace

struct SignalWatch::Saved {};
struct StopsToOtherThreads::Saved {};

StopsToOtherThreads::StopsToOtherThreads() = default;
StopsToOtherThreads::~StopsToOtherThreads() = default;

// ---------------------------------------------------------------------------
// Implementation

void prepareProcess() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

long writeDescriptor(int fd, const char* data, std::size_t length) {
    // _write takes an unsigned int count.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(length, 1u << 30));
    return _write(fd, data, chunk);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != argc) {
        if (wide)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8Path(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool standardErrorIsTerminal() {
    // _isatty also says yes for NUL; only a console has a console mode.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
        return false;
    SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

bool pathExists(const std::string& path) {
    return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool folderAt(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool otherThanFileAt(const std::string& path) {
    // A device (NUL, CON, COM1) opens as one whatever the folder; anything
    // else listed is a file or a folder.
    const HANDLE file = CreateFileW(widePath(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type != FILE_TYPE_DISK;
}

void preciseWakeups() {
    // For the whole process, and kept until it ends.
    static std::once_flag asked;
    std::call_once(asked, [] { timeBeginPeriod(kTimerResolutionMs); });
}

Wakeup::Wakeup()
    : native_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (!native_)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "SendHub: CreateEvent");
}

Wakeup::~Wakeup() {
    CloseHandle(handleOf(native_));
}

void Wakeup::post() {
    SetEvent(handleOf(native_));
}

void Wakeup::clear() {
    ResetEvent(handleOf(native_));
}

SignalWatch::SignalWatch() {
    // Auto-reset: a wait takes the request in, and the next wait sleeps.
    const HANDLE stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!stopEvent)
        return;
    g_firstStop = 0;
    g_stops = 0;
    g_stopEvent = stopEvent;
    if (!SetConsoleCtrlHandler(onConsoleStop, TRUE)) {
        g_stopEvent = nullptr;
        CloseHandle(stopEvent);
        return;
    }
    native_ = reinterpret_cast<std::intptr_t>(stopEvent);
}

SignalWatch::~SignalWatch() {
    // One that came after the outcome was known changes nothing.
    update();
    if (native_ >= 0) {
        SetConsoleCtrlHandler(onConsoleStop, FALSE);
        g_stopEvent = nullptr;
        CloseHandle(handleOf(native_));
    }
}

void SignalWatch::update() {
    if (native_ < 0)
        return;
    count_ = g_stops.load();
    first_ = g_firstStop.load();
}

void waitForStop(const SignalWatch& signals, int timeoutMs) {
    if (signals.native() >= 0)
        WaitForSingleObject(handleOf(signals.native()), timeoutMs < 0 ? INFINITE : timeoutMs);
    else
        Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
}

bool stopStatus(int status) {
    return status == 128 + SIGINT || status == 128 + SIGTERM || status == 128 + kHangUpSignal;
}

void leaveNow(int status) {
    std::_Exit(status);
}

void waitForNews(const SignalWatch& signals, const Wakeup& wakeup, int timeoutMs) {
    HANDLE handles[2];
    DWORD count = 0;
    if (signals.native() >= 0)
        handles[count++] = handleOf(signals.native());
    handles[count++] = handleOf(wakeup.native());
    WaitForMultipleObjects(count, handles, FALSE, timeoutMs < 0 ? INFINITE : timeoutMs);
}
