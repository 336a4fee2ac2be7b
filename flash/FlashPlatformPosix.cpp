// orvik-flash's system calls on POSIX systems.

#include "flash/FlashPlatform.h"

#include "flash/OutputStream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <system_error>

static_assert(kHangUpSignal == SIGHUP, "the exit status carries the system's number");

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The timer slack asked for: wake-ups within a microsecond of the slot
// rather than the default 50.
constexpr unsigned long kTimerSlackNs = 1000;

// The stop requests, everywhere in the program.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    return stops;
}

// The file a stop request removes, while `g_armed` is set.
char g_named[PATH_MAX];
volatile std::sig_atomic_t g_armed = 0;

// Removes the armed file, then ends the program as the signal would have
// (the handler is reset on entry).
void removeNamedAndEnd(int signal) {
    if (g_armed)
        unlink(g_named);
    raise(signal);
}

} // namespace

struct SignalWatch::Saved {
    sigset_t set;
    sigset_t previous;
};

// ---------------------------------------------------------------------------
// Implementation

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    // A standard stream the caller closed (">&-") would be the number of the
    // next file opened, a lock or the MIDI server's socket, which the output
    // would then go into. /dev/null holds it, open the other way round, so
    // that the stream's reads or writes fail as on a closed one (EBADF).
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

long writeDescriptor(int fd, const char* data, std::size_t length) {
    for (;;) {
        const ssize_t n = write(fd, data, length);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::ostream& standardOutput() {
    // Straight to the descriptor, so that a failed write is known with its
    // reason (see writeError).
    static DescriptorBuffer buffer(STDOUT_FILENO);
    static std::ostream out(&buffer);
    return out;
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

const char* arrowText() {
    // The first of these set decides, as setlocale would choose; the
    // program itself stays in the C locale.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(name);
        if (locale && *locale)
            break;
    }
    std::string codeset = locale ? locale : "";
    for (char& c : codeset)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool utf8 =
        codeset.find("utf-8") != std::string::npos || codeset.find("utf8") != std::string::npos;
    return utf8 ? "\u2192" : "->";
}

bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool folderAt(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool otherThanFileAt(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

AppendFile::AppendFile() = default;

AppendFile::~AppendFile() {
    if (native_ != -1)
        close(static_cast<int>(native_));
}

std::string AppendFile::open(const std::string& path) {
    // Without a reader a FIFO would hold the open for good: O_NONBLOCK makes
    // it fail at once, and anything but a regular file is refused after.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    const std::string refused = fstat(fd, &st) != 0    ? std::strerror(errno)
                                : !S_ISREG(st.st_mode) ? "not a regular file"
                                                       : "";
    if (!refused.empty()) {
        close(fd);
        return refused;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    if (native_ != -1)
        close(static_cast<int>(native_));
    native_ = fd;
    return "";
}

std::string AppendFile::append(const std::string& line) {
    // One call: a second would let another writer's line in between.
    const long written = writeDescriptor(static_cast<int>(native_), line.data(), line.size());
    if (written < 0)
        return std::strerror(errno);
    if (static_cast<std::size_t>(written) != line.size())
        return "only " + std::to_string(written) + " of " + std::to_string(line.size()) +
               " bytes written";
    return "";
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
    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, &saved_->previous);
}

StopsToOtherThreads::~StopsToOtherThreads() {
    pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
}

SignalWatch::SignalWatch() : saved_(std::make_unique<Saved>()) {
    sigemptyset(&saved_->set);
    for (const int signal : kStopSignals) {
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

struct RemovedOnStop::Saved {
    struct sigaction before[std::size(kStopSignals)];
    bool installed[std::size(kStopSignals)] = {};
};

RemovedOnStop::RemovedOnStop() : saved_(std::make_unique<Saved>()) {
    struct sigaction action = {};
    action.sa_handler = removeNamedAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        saved_->installed[i] = sigaction(kStopSignals[i], nullptr, &saved_->before[i]) == 0 &&
                               saved_->before[i].sa_handler != SIG_IGN &&
                               sigaction(kStopSignals[i], &action, nullptr) == 0;
}

RemovedOnStop::~RemovedOnStop() {
    disarm();
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        if (saved_->installed[i])
            sigaction(kStopSignals[i], &saved_->before[i], nullptr);
}

bool RemovedOnStop::arm(const std::string& path) {
    if (path.size() >= sizeof g_named)
        return false;
    g_armed = 0;
    std::memcpy(g_named, path.c_str(), path.size() + 1);
    g_armed = 1;
    return true;
}

void RemovedOnStop::disarm() {
    g_armed = 0;
}

void waitForStop(const SignalWatch& signals, int timeoutMs) {
    pollfd fd = {static_cast<int>(signals.native()), POLLIN, 0};
    poll(&fd, 1, timeoutMs);
}

bool stopStatus(int status) {
    const int signal = status - 128;
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

void leaveNow(int status) {
    if (stopStatus(status)) {
        const int signal = status - 128;
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(signal, &dfl, nullptr);
        // Pending on this thread until unblocked here, whatever the others block.
        raise(signal);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }
    std::_Exit(status);
}

void waitForNews(const SignalWatch& signals, const Wakeup& wakeup, int timeoutMs) {
    pollfd fds[2] = {{static_cast<int>(signals.native()), POLLIN, 0},
                     {static_cast<int>(wakeup.native()), POLLIN, 0}};
    poll(fds, 2, timeoutMs);
}
