#pragma once
// What orvik-flash does differently per system, one source each:
// FlashPlatformPosix.cpp (signals, descriptors) and FlashPlatformWindows.cpp
// (console control events, event objects).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <streambuf>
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
// unchanged (binary mode), and the process holds the mark the installer
// looks for (kRunningMarkName). Cannot fail.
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

// True when standard error is a terminal that takes the progress line's
// escape sequences: on Windows a console whose virtual-terminal mode could
// be turned on; a console without it gets a line per step, no escapes.
// Cannot fail.
bool standardErrorIsTerminal();

// Standard output and error as the commands write to them. On POSIX systems
// standard output through a DescriptorBuffer (flash/OutputStream.h), which
// keeps why a write failed, and std::cerr. On Windows streams of the
// program's own (see standardStreamBuffer), which leaves std::cerr to the
// libraries' warnings; a write that fails sets the stream's badbit. Cannot fail.
std::ostream& standardOutput();
std::ostream& standardError();

// What orvik-flash writes to the libraries' std::cerr goes to `report` a
// line at a time, from whichever thread wrote it, for the whole process: on
// Windows, where RtMidi's WinMM backend warns there from its constructor,
// before an error callback can be set. Elsewhere nothing changes (libjack's
// words have routeJackMessages). Cannot fail.
void routeLibraryWarnings(void (*report)(const char* text));

// Writes `line` to standard error at once, bypassing every queue, as the
// console shows text (see standardStreamBuffer). Cannot fail; a failed write
// is dropped.
void writeErrorNow(const std::string& line);

// "→" where the user's console shows UTF-8, else "->": on Windows always
// (the console is written as wide text, see standardStreamBuffer, and
// anything else gets UTF-8); elsewhere when the locale the environment
// names for characters (LC_ALL, else LC_CTYPE, else LANG) is a UTF-8 one.
// Cannot fail.
const char* arrowText();

#ifdef _WIN32
// A stream buffer over the handle `handle`: to a console as wide text
// (WriteConsoleW), which the console shows whatever its code page, the UTF-8
// of each flush converted whole (a sequence cut at the end waits for the
// rest); to anything else (a file, a pipe) the bytes unchanged. A write that
// fails makes the flush fail. Throws only for want of memory.
std::unique_ptr<std::streambuf> standardStreamBuffer(void* handle);
#endif

// True when something has the name `path`, a symbolic link to nothing
// included. Cannot fail.
bool pathExists(const std::string& path);

// True when `path` names a folder, through a symbolic link too. Cannot fail.
bool folderAt(const std::string& path);

// True when `path` names something other than a regular file or a folder
// (a device, a FIFO, a socket), through a symbolic link too. Cannot fail.
bool otherThanFileAt(const std::string& path);

// A file that lines are appended to, by this process and others at once:
// each write goes at the file's end as one piece (O_APPEND; on Windows
// FILE_APPEND_DATA), so lines of several writers never mix.
class AppendFile {
public:
    AppendFile();
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path` for appending, made when missing. Returns "" when open;
    // else why not, in the system's words ("not a regular file" for a
    // folder, a device or a FIFO, which would never be a log, and could
    // block). Cannot throw but for want of memory.
    std::string open(const std::string& path);
    // Writes `line` with one call at the file's end. Returns "" when all of
    // it was written; else why not (a partial write says so). Cannot throw
    // but for want of memory.
    std::string append(const std::string& line);
    bool isOpen() const { return native_ != -1; }

private:
    std::intptr_t native_ = -1;
};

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

#ifndef _WIN32
// While it lives, a stop request (SIGINT, SIGTERM or SIGHUP) removes the
// file named in arm(), if armed, and then ends the program as it would
// have; one the caller set to be ignored stays ignored. For a named
// temporary file, which a stop must not leave behind.
class RemovedOnStop {
public:
    RemovedOnStop();
    ~RemovedOnStop();
    RemovedOnStop(const RemovedOnStop&) = delete;
    RemovedOnStop& operator=(const RemovedOnStop&) = delete;

    // Set before the file is made, so that no moment is left uncovered;
    // false for a path too long to keep. Cannot fail.
    bool arm(const std::string& path);
    // Once the file is gone or has taken its target's name. Cannot fail.
    void disarm();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};
#endif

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
