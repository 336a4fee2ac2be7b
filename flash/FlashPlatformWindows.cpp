// orvik-flash's system calls on Windows: console control events for the
// stops, event objects for the wake-ups, binary standard streams, and
// consoles written as wide text.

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
#include <cstring>
#include <cwchar>
#include <iostream>
#include <mutex>
#include <ostream>
#include <system_error>

#include "texts/FrontEndTexts.h"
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

// What a stream buffer gathers before it writes without a flush, and the
// most one WriteFile takes.
constexpr std::size_t kWriteChunk = 64 * 1024;
// The most UTF-8 one conversion and console write takes: older consoles
// refuse writes of 64 KiB and more.
constexpr std::size_t kConsoleChunk = 8 * 1024;

// How many bytes at the end of `text` begin a UTF-8 sequence that is not
// whole yet; 0 when it ends with a whole one.
std::size_t unfinishedSequence(const char* text, std::size_t length) {
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char b = static_cast<unsigned char>(text[length - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

bool writeBytes(HANDLE handle, const char* data, std::size_t length) {
    while (length > 0) {
        const DWORD part = static_cast<DWORD>(std::min(length, kWriteChunk));
        DWORD written = 0;
        if (!WriteFile(handle, data, part, &written, nullptr) || written == 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// UTF-8 to the console as UTF-16, in pieces cut between sequences; a byte
// that is not UTF-8 shows as U+FFFD.
bool writeWide(HANDLE handle, const char* data, std::size_t length) {
    std::wstring wide;
    while (length > 0) {
        std::size_t part = std::min(length, kConsoleChunk);
        if (part < length)
            part -= unfinishedSequence(data, part);
        const int count = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(part), nullptr, 0);
        wide.resize(static_cast<std::size_t>(count));
        MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(part), &wide[0], count);
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                               &written, nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        data += part;
        length -= part;
    }
    return true;
}

// Whether the console acts on escape sequences rather than drawing them: a
// console can take the virtual-terminal mode and still draw them (wine's
// does). Tried on a screen buffer of its own, which is never shown: an
// escape acted on leaves the cursor where it was.
bool consoleActsOnEscapes() {
    const HANDLE probe =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    static const wchar_t kReset[] = L"\x1b[0m";
    DWORD mode = 0, written = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool acts =
        GetConsoleMode(probe, &mode) &&
        SetConsoleMode(probe,
                       mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        WriteConsoleW(probe, kReset, static_cast<DWORD>(wcslen(kReset)), &written, nullptr) &&
        GetConsoleScreenBufferInfo(probe, &info) && info.dwCursorPosition.X == 0 &&
        info.dwCursorPosition.Y == 0;
    CloseHandle(probe);
    return acts;
}

// A standard stream's handle, written as standardStreamBuffer says.
class HandleBuffer : public std::streambuf {
public:
    explicit HandleBuffer(HANDLE handle) : handle_(handle) {
        DWORD mode = 0;
        console_ = handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    }
    ~HandleBuffer() override { send(true); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        pending_ += traits_type::to_char_type(c);
        if (pending_.size() >= kWriteChunk && !send(false))
            return traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        pending_.append(text, static_cast<std::size_t>(n));
        if (pending_.size() >= kWriteChunk && !send(false))
            return 0;
        return n;
    }
    int sync() override { return send(false) ? 0 : -1; }

private:
    // Writes what is gathered; on a console a sequence cut at the end waits,
    // unless `whole`. A failed write drops what it held.
    bool send(bool whole) {
        const std::size_t keep =
            console_ && !whole ? unfinishedSequence(pending_.data(), pending_.size()) : 0;
        const std::size_t length = pending_.size() - keep;
        const bool ok = length == 0 || (console_ ? writeWide(handle_, pending_.data(), length)
                                                 : writeBytes(handle_, pending_.data(), length));
        pending_.erase(0, ok ? length : pending_.size());
        return ok;
    }

    HANDLE handle_;
    bool console_ = false;
    std::string pending_;
};

// Hands each line written to it to the report function, a line per thread
// as it is written, so that two threads' words never mix; empty lines go.
class LineReportBuffer : public std::streambuf {
public:
    std::atomic<void (*)(const char*)> report{nullptr};

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            take(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i)
            take(text[i]);
        return n;
    }

private:
    void take(char c) {
        thread_local std::string line;
        if (c != '\n') {
            line += c;
            return;
        }
        const auto to = report.load();
        if (!line.empty() && to)
            to(line.c_str());
        line.clear();
    }
};

} // namespace

struct SignalWatch::Saved {};
struct StopsToOtherThreads::Saved {};

StopsToOtherThreads::StopsToOtherThreads() = default;
StopsToOtherThreads::~StopsToOtherThreads() = default;

// ---------------------------------------------------------------------------
// Implementation

void prepareProcess() {
    // Never closed: the system drops it when the process ends, however it ends.
    CreateMutexA(nullptr, FALSE, kRunningMarkName);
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
    if (!error || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
        return false;
    // A console without the mode, or one that draws the escapes anyway,
    // would show them as they are.
    return ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
            SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) &&
           consoleActsOnEscapes();
}

std::unique_ptr<std::streambuf> standardStreamBuffer(void* handle) {
    return std::make_unique<HandleBuffer>(static_cast<HANDLE>(handle));
}

std::ostream& standardOutput() {
    static HandleBuffer buffer(GetStdHandle(STD_OUTPUT_HANDLE));
    static std::ostream stream(&buffer);
    return stream;
}

std::ostream& standardError() {
    static HandleBuffer buffer(GetStdHandle(STD_ERROR_HANDLE));
    static std::ostream stream(&buffer);
    stream.setf(std::ios::unitbuf);
    return stream;
}

void routeLibraryWarnings(void (*report)(const char* text)) {
    // Kept for the whole process: a library may warn until the end.
    static LineReportBuffer lines;
    lines.report.store(report);
    std::cerr.rdbuf(&lines);
}

void writeErrorNow(const std::string& line) {
    HandleBuffer error(GetStdHandle(STD_ERROR_HANDLE));
    error.sputn(line.data(), static_cast<std::streamsize>(line.size()));
}

const char* arrowText() {
    return "\u2192";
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

AppendFile::AppendFile() = default;

AppendFile::~AppendFile() {
    if (native_ != -1)
        CloseHandle(handleOf(native_));
}

std::string AppendFile::open(const std::string& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write
    // at the end of the file, whoever else appends to it meanwhile.
    const HANDLE file = CreateFileW(widePath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::strerror(errnoFromWindows(GetLastError()));
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return "not a regular file";
    }
    if (native_ != -1)
        CloseHandle(handleOf(native_));
    native_ = reinterpret_cast<std::intptr_t>(file);
    return "";
}

std::string AppendFile::append(const std::string& line) {
    // One call: a second would let another writer's line in between.
    DWORD written = 0;
    if (!WriteFile(handleOf(native_), line.data(), static_cast<DWORD>(line.size()), &written,
                   nullptr))
        return std::strerror(errnoFromWindows(GetLastError()));
    if (written != line.size())
        return "only " + std::to_string(written) + " of " + std::to_string(line.size()) +
               " bytes written";
    return "";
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
