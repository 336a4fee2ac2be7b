#pragma once
// The tests' one process spawner: a child process started with its outputs
// where the test wants them, and a handle that waits for it or kills it.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"

// How to start a child.
struct ChildStart {
    // The program and its arguments; argv[0] is looked up in PATH when it holds no '/'.
    std::vector<std::string> argv;
    // Files for standard output and error, made or emptied (added to with
    // `append`); empty: /dev/null, unless a descriptor is given below.
    std::string outFile;
    std::string errFile;
    bool append = false;
    // Descriptors of this process to give the child as its output or error
    // instead of a file; -1: none.
    int outFd = -1;
    int errFd = -1;
    // Standard error goes where standard output goes.
    bool errToOut = false;
    // The child's whole environment, "NAME=value" each; null: this process's.
    const std::vector<std::string>* environment = nullptr;
};

// Starts a child as `start` says: standard input from /dev/null, the stop
// signals (SIGINT, SIGTERM, SIGHUP) at their defaults and no signal blocked,
// whatever the test runner set for itself. Returns its process id; throws
// std::runtime_error when it cannot be started.
pid_t spawnChild(const ChildStart& start);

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
    // Its status as a shell tells it ($?): the exit status, or 128 + the
    // signal that ended it; -1 (it is then killed) when it did not end by
    // itself within `timeout`.
    int wait(std::chrono::milliseconds timeout);
    // The signal that ended it, once waited for; 0 when it exited.
    int endSignal() const { return endSignal_; }
    std::string out() const;
    std::string err() const;
    // The CPU it used, once waited for.
    const rusage& usage() const { return usage_; }

private:
    ScratchDir files_;
    pid_t pid_ = -1;
    int unreadPipe_ = -1; // the read end of the pipe nobody reads
    rusage usage_{};
    int endSignal_ = 0;
};
