/*
 * Starts child processes through posix_spawnp and follows them to their end. The constructor sends
 * each output to a scratch file or to a pipe filled beforehand, and spawnChild turns that choice
 * into file actions and signal attributes. Waiting reaps the child and records its CPU use and the
 * signal that ended it, while the output texts are read from the files anew at each call. The
 * process id is the state the methods share: it is set to -1 once the child is reaped, so that no
 * later signal reaches a process that has been given the same number.
 */
#include "tests/support/Child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

// ---------------------------------------------------------------------------
// Helpers

namespace {

// A page: the least a pipe holds.
constexpr int kUnreadPipeSize = 4096;

// A pipe as small as can be, filled: the next write to it waits until
// someone reads. Returns its ends; throws std::runtime_error when it cannot.
void fullPipe(int ends[2]) {
    // Close-on-exec keeps both ends out of children under their own numbers; the copy that dup2
    // makes for a child's output does not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("Child: cannot make a pipe");
    // The kernel may give a larger pipe than asked for, so the filling below goes on until a write
    // fails instead of trusting this size.
    fcntl(ends[1], F_SETPIPE_SZ, kUnreadPipeSize);
    // Filled without waiting, then made to wait again, as the child's
    // writes will share this flag.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::vector<char> filler(kUnreadPipeSize, 'x');
    while (write(ends[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
}

// Gives descriptor `target` of the child the file or descriptor asked for.
void routeOutput(posix_spawn_file_actions_t& actions, int target, const std::string& file, int fd,
                 bool append) {
    // A descriptor wins over a file name, and with neither the output is discarded.
    if (fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd, target);
    else if (!file.empty())
        posix_spawn_file_actions_addopen(&actions, target, file.c_str(),
                                         O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    else
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
}

// A file that cannot be opened reads as an empty string, which is also what an output sent to the
// unread pipe gives, as no file is made for it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// ---------------------------------------------------------------------------
// Starting

pid_t spawnChild(const ChildStart& start) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    routeOutput(actions, 1, start.outFile, start.outFd, start.append);
    // The actions run in the order they were added, so descriptor 1 is already in place when 2 is
    // copied from it. Both then share one file offset, and neither overwrites the other's text.
    if (start.errToOut)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        routeOutput(actions, 2, start.errFile, start.errFd, start.append);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t stops, none;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets have no effect unless their flags are set here. Ignored signals and the
    // signal mask would otherwise pass through exec to the child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // These pointers lead into the strings of `start`, which must stay unchanged until the spawn
    // returns; the list ends with a null pointer, as exec requires.
    std::vector<char*> args;
    for (const std::string& a : start.argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // An empty list gives the child an empty environment; only a null pointer makes it inherit
    // this process's.
    if (start.environment) {
        for (const std::string& e : *start.environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(),
                                start.environment ? env.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message is built from rc and not from
    // errno. The attributes and actions are already freed when this throws.
    if (rc != 0)
        throw std::runtime_error("cannot start " + start.argv[0] + ": " + std::strerror(rc));
    return pid;
}

// ---------------------------------------------------------------------------
// Child

Child::Child(const std::vector<std::string>& argv, Unread unread) {
    int ends[2] = {-1, -1};
    if (unread != Unread::None)
        fullPipe(ends);
    unreadPipe_ = ends[0];
    ChildStart start;
    start.argv = argv;
    if (unread == Unread::Out || unread == Unread::Both)
        start.outFd = ends[1];
    else
        start.outFile = files_.path("out");
    if (unread == Unread::Err || unread == Unread::Both)
        start.errFd = ends[1];
    else
        start.errFile = files_.path("err");
    try {
        pid_ = spawnChild(start);
    } catch (const std::runtime_error& e) {
        // The destructor does not run for an object whose constructor throws, so the pipe is
        // closed by hand.
        if (ends[0] >= 0)
            close(ends[0]), close(ends[1]);
        throw std::runtime_error(std::string("Child: ") + e.what());
    }
    // Only the child needs the write end. The read end stays open, since without a reader the
    // child's write would fail with SIGPIPE instead of waiting.
    if (ends[1] >= 0)
        close(ends[1]);
}

Child::~Child() {
    if (pid_ > 0) {
        // The child is killed and reaped before the pipe closes, so it never sees the pipe break
        // and leaves no zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (unreadPipe_ >= 0)
        close(unreadPipe_);
}

void Child::signal(int signal) const {
    // With -1, kill() would signal every process this user may signal, hence the check.
    if (pid_ > 0)
        kill(pid_, signal);
}

int Child::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // Polls without blocking, and looks before checking the deadline, so a timeout of 0 still
        // notices a child that has already ended. wait4 also fills in the CPU use.
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage_);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage_);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (WIFSIGNALED(status)) {
        endSignal_ = WTERMSIG(status);
        // A child ended by SIGKILL, signal 9, gives 137.
        return 128 + endSignal_;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Child::out() const {
    return slurp(files_.path("out"));
}

std::string Child::err() const {
    return slurp(files_.path("err"));
}
