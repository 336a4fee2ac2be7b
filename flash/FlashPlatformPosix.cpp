// orvik-flash's system calls on POSIX systems.

#include "flash/FlashPlatform.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <system_error>

static_assert(kHangUpSignal == SIGHUP, "the exit status carries the system's number");

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The timer slack asked for: wake-ups within a microsecond of the slot
// rather than the default 50.
constexpr unsigned long kTimerSlackNs = 1000;

} // namespace

struct SignalWatch::Saved {
    sigset_t set;
    sigset_t previous;
};

// ---------------------------------------------------------------------------
// Implementation

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::ostream& standardOutput() {
    return std::cout;
}

std::ostream& standardError() {
    return std::cerr;
}

void routeLibraryWarnings(void (*)(const char*)) {}

void writeErrorNow(const std::string& line) {
    // One write a line: lines of several threads stay whole.
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    static_cast<void>(written);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool folderAt(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void preciseWakeups() {
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

Wakeup::Wakeup() : native_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (native_ < 0)
        throw std::system_error(errno, std::generic_category(), "SendHub: eventfd");
}

Wakeup::~Wakeup() {
    close(static_cast<int>(native_));
}

void Wakeup::post() {
    const std::uint64_t one = 1;
    while (write(static_cast<int>(native_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wakeup::clear() {
    std::uint64_t count = 0;
    while (read(static_cast<int>(native_), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

struct StopsToOtherThreads::Saved {
    sigset_t previous;
};

StopsToOtherThreads::StopsToOtherThreads() : saved_(std::make_unique<Saved>()) {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &saved_->previous);
}

StopsToOtherThreads::~StopsToOtherThreads() {
    pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
}

SignalWatch::SignalWatch() : saved_(std::make_unique<Saved>()) {
    sigemptyset(&saved_->set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // One the caller set to be ignored (nohup, a script's background
        // job) stays ignored: a blocked signal would be kept for us.
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&saved_->set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &saved_->set, &saved_->previous);
    native_ = signalfd(-1, &saved_->set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Without the descriptor a blocked signal would never be seen: then
    // a signal ends the program as it would anyway.
    if (native_ < 0)
        pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
}

SignalWatch::~SignalWatch() {
    // One that came after the outcome was known changes nothing.
    update();
    if (native_ >= 0) {
        close(static_cast<int>(native_));
        pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
    }
}

void SignalWatch::update() {
    signalfd_siginfo info;
    while (native_ >= 0 && read(static_cast<int>(native_), &info, sizeof info) ==
                               static_cast<ssize_t>(sizeof info)) {
        if (count_++ == 0)
            first_ = static_cast<int>(info.ssi_signo);
    }
}

void waitForNews(const SignalWatch& signals, const Wakeup& wakeup, int timeoutMs) {
    pollfd fds[2] = {{static_cast<int>(signals.native()), POLLIN, 0},
                     {static_cast<int>(wakeup.native()), POLLIN, 0}};
    poll(fds, 2, timeoutMs);
}
