#pragma once
// Helpers for the tests of orvik-flash: streams and containers made
// independently of the program, scratch files, and the program as a process.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/Streams.h"

// Bytes of a string, for building files.
Bytes bytesOf(const std::string& text);

// A folder of its own, removed with its contents at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `bytes` to `name`; returns the full path.
    std::string write(const std::string& name, const Bytes& bytes) const;
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::string dir_;
};

// True when `text` is one JSON value, nothing around it but white space,
// and valid UTF-8 throughout; else false with where and why in `why`.
bool isJson(const std::string& text, std::string& why);
// True when each line of `text` is one JSON value (see isJson), and there is
// at least one; else false with the line and why in `why`.
bool isJsonLines(const std::string& text, std::string& why);
// The last line of `text`, without its line end; "" when none.
std::string lastLine(const std::string& text);
// True when every byte of `text` is part of well-formed UTF-8.
bool isUtf8Text(const std::string& text);

// The whole file at `path`; empty when it cannot be read.
Bytes readBytes(const std::string& path);
bool exists(const std::string& path);

// XDG_RUNTIME_DIR set to a scratch folder of its own while it lives, so the
// port locks of the program under test meet no other run's (the same port
// names are used by every test, and by tests run at the same time).
class PrivateLockFolder {
public:
    PrivateLockFolder();
    ~PrivateLockFolder();
    PrivateLockFolder(const PrivateLockFolder&) = delete;
    PrivateLockFolder& operator=(const PrivateLockFolder&) = delete;

    // The folder XDG_RUNTIME_DIR names now.
    std::string path() const { return dir_.path("runtime"); }

private:
    ScratchDir dir_;
    bool had_ = false;
    std::string before_;
};

// Which outputs of a child go to a pipe that is full and never read, as a
// pager that waits or a terminal stopped with Ctrl+S leaves them.
enum class Unread { None, Out, Err, Both };

// A program started with its standard output and error in files of its own,
// or in a pipe nobody reads (see Unread).
class Child {
public:
    // Throws std::runtime_error when it cannot be started.
    explicit Child(const std::vector<std::string>& argv, Unread unread = Unread::None);
    // Kills it when it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int signal) const;
    pid_t pid() const { return pid_; }
    // Its exit status, or -1 (it is then killed) when it did not exit by
    // itself within `timeout`.
    int wait(std::chrono::milliseconds timeout);
    std::string out() const;
    std::string err() const;
    // The CPU it used, once waited for.
    const rusage& usage() const { return usage_; }

private:
    ScratchDir files_;
    pid_t pid_ = -1;
    int unreadPipe_ = -1; // the read end of the pipe nobody reads
    rusage usage_{};
};
