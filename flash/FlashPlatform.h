#pragma once
// What orvik-flash does differently per system, one source each:
// FlashPlatformPosix.cpp (signals, descriptors) and FlashPlatformWindows.cpp
// (console control events, event objects).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The number of SIGHUP, which a stop's exit status carries (128 + it). On
// Windows, which names no such signal, it stands for the console window
// closed; Ctrl+C and Ctrl+Break stand for SIGINT, a logoff or shutdown for
// SIGTERM.
constexpr int kHangUpSignal = 1;

// Sets the process up before anything else: a reader of the output that goes
// away makes the writes fail rather than end the program (SIGPIPE ignored),
// and a standard stream that was closed stays one that fails, never a file
// opened later under its number; on Windows the standard streams carry bytes
// unchanged (binary mode). Cannot fail.
void prepareProcess();

// The program's arguments as the file functions take them: `argv` as given
// on POSIX systems; on Windows the wide command line in UTF-8, since the
// narrow one is in the ANSI code page, which cannot hold every file name.
// Throws only for want of memory.
std::vector<std::string> programArguments(int argc, char** argv);

// Writes up to `length` bytes at `data` to descriptor `fd` (1: standard
// output), again after an interrupted call. Returns how many were written,
// or -1 with errno set (EPIPE for a reader gone, ENOSPC for a full device,
// EBADF for a descriptor closed).
long writeDescriptor(int fd, const char* data, std::size_t length);

// True when standard error is a terminal, which then takes the progress
// line's escape sequences (turned on for a Windows console). Cannot fail.
bool standardErrorIsTerminal();

// True when something has the name `path`, a symbolic link to nothing
// included. Cannot fail.
bool pathExists(const std::string& path);

// True when `path` names a folder, through a symbolic link too. Cannot fail.
bool folderAt(const std::string& path);

// True when `path` names something other than a regular file or a folder
// (a device, a FIFO, a socket), through a symbolic link too. Cannot fail.
bool otherThanFileAt(const std::string& path);

// Asks that the calling thread's sleeps end close to their deadline, for the
// pace of the messages. Cannot fail.
void preciseWakeups();

// A wake-up that port threads post and the coordinating thread waits for
// with the stop requests.
class Wakeup {
public:
    // Throws std::system_error when the system gives no event for it.
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Wakes waitForNews until clear(). Cannot fail.
    void post();
    // Takes back what was posted. Cannot fail.
    void clear();
    // The descriptor or handle waited on.
    std::intptr_t native() const { return native_; }

private:
    std::intptr_t native_;
};

// The stop requests (SIGINT, SIGTERM and SIGHUP; on Windows the console's
// control events) as events rather than as an end, while it lives. On POSIX
// systems they are blocked here, and so in every thread started later (the
// ports', the console's and the MIDI library's), and read from a descriptor;
// one the caller set to be ignored stays ignored. Where none can be watched,
// a stop ends the program as it would anyway.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Takes in the requests that came meanwhile.
    void update();
    // The signal of the first request so far, or 0.
    int first() const { return first_; }
    // How many requests came so far.
    int count() const { return count_; }
    // The descriptor or handle waited on; -1 for none.
    std::intptr_t native() const { return native_; }

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
    std::intptr_t native_ = -1;
    int first_ = 0;
    int count_ = 0;
};

// The stop requests held back from the calling thread while it lives, so
// that they reach the threads it started before, one of which writes a file
// and holds them back itself where a stop must wait. Once it ends, a request
// that came meanwhile takes its effect. On Windows, where the console's events
// come on a thread of their own, it does nothing. Cannot fail.
class StopsToOtherThreads {
public:
    StopsToOtherThreads();
    ~StopsToOtherThreads();
    StopsToOtherThreads(const StopsToOtherThreads&) = delete;
    StopsToOtherThreads& operator=(const StopsToOtherThreads&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Sleeps until a stop request, a wake-up or `timeoutMs` passes (-1: no
// limit). Cannot fail.
void waitForNews(const SignalWatch& signals, const Wakeup& wakeup, int timeoutMs);
// Sleeps until a stop request or `timeoutMs` passes. Cannot fail.
void waitForStop(const SignalWatch& signals, int timeoutMs);

// True when `status` is a stop's: 128 + SIGINT, SIGTERM or SIGHUP. Cannot fail.
bool stopStatus(int status);

// Ends the program at once with `status`, writing nothing more. A stop's
// status ends it by that same signal, its default action restored, as a
// program without a watch would have ended: a shell then knows it was
// stopped and stops the loop or script that ran it, where an exit with 130
// would only be a failure. Any other status, and every status on Windows
// (which ends console programs with a code), is an exit with it.
[[noreturn]] void leaveNow(int status);
